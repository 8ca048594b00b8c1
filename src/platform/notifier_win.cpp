#include "platform/notifier.h"

// windows.h comes first: the other Windows headers rely on it.
#include "base/paths.h"
#include "platform/win_text.h"

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace tolvane::platform {

namespace {

// Which folder a handle is open on: its volume and its index there.
struct FolderId {
    DWORD volume = 0;
    DWORD high = 0;
    DWORD low = 0;
    bool operator==(const FolderId&) const = default;
};

std::optional<FolderId> folder_id(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return std::nullopt;
    }
    return FolderId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                          FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                          FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION;

class DirectoryChangesObserver final : public ChangeObserver {
public:
    DirectoryChangesObserver(const std::string& root, ChangeCallback cb)
        : root_(root), on_change_(std::move(cb)) {
        dir_ = ::CreateFileW(paths::to_fs(root).wstring().c_str(), FILE_LIST_DIRECTORY,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED,
                             nullptr);
        if (dir_ == INVALID_HANDLE_VALUE) {
            const DWORD code = ::GetLastError();
            throw std::system_error(static_cast<int>(code), std::system_category(),
                                    "cannot watch " + root + ": " + win::error_text(code));
        }
        root_id_ = folder_id(dir_);
        io_event_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        stop_event_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        buffer_.resize(16 * 1024);
        // The first read is issued before returning: changes are only collected from then on.
        if (!issue_read()) {
            const DWORD code = ::GetLastError();
            ::CloseHandle(dir_);
            ::CloseHandle(io_event_);
            ::CloseHandle(stop_event_);
            throw std::system_error(static_cast<int>(code), std::system_category(),
                                    "cannot watch " + root + ": " + win::error_text(code));
        }
        thread_ = std::thread([this] { run(); });
    }

    ~DirectoryChangesObserver() override {
        stop();
        thread_.join();
        if (dir_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(dir_);
        }
        ::CloseHandle(io_event_);
        ::CloseHandle(stop_event_);
    }

    void stop() override {
        stopping_ = true;
        ::SetEvent(stop_event_);
    }

    // The reads end when the folder is deleted; a folder moved away goes on being read where it
    // went, so the folder at the root's path is looked at too.
    bool lost() override {
        if (lost_) {
            return true;
        }
        HANDLE h = ::CreateFileW(paths::to_fs(root_).wstring().c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            return true;
        }
        const auto now = folder_id(h);
        ::CloseHandle(h);
        return !now || !root_id_ || !(*now == *root_id_);
    }

private:
    bool issue_read() {
        overlapped_ = OVERLAPPED{};
        overlapped_.hEvent = io_event_;
        ::ResetEvent(io_event_);
        return ::ReadDirectoryChangesW(dir_, buffer_.data(),
                                       static_cast<DWORD>(buffer_.size() * sizeof(DWORD)), TRUE,
                                       kFilter, nullptr, &overlapped_, nullptr) != 0;
    }

    void run() {
        for (;;) {
            HANDLE waits[2] = {io_event_, stop_event_};
            const DWORD which = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
            if (which != WAIT_OBJECT_0) {
                ::CancelIoEx(dir_, &overlapped_);
                DWORD ignored = 0;
                ::GetOverlappedResult(dir_, &overlapped_, &ignored, TRUE);
                break;
            }
            DWORD bytes = 0;
            if (!::GetOverlappedResult(dir_, &overlapped_, &bytes, FALSE)) {
                end_lost();
                break;
            }
            // The changes are copied out before the buffer is handed back for the next read.
            std::vector<std::string> changed;
            if (bytes == 0) {
                changed.push_back(root_); // too many changes for the buffer
            } else {
                const auto* base = reinterpret_cast<const unsigned char*>(buffer_.data());
                for (DWORD at = 0;;) {
                    const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + at);
                    const std::wstring_view name(info->FileName,
                                                 info->FileNameLength / sizeof(wchar_t));
                    changed.push_back(root_ + "\\" + win::narrow(name));
                    if (info->NextEntryOffset == 0) {
                        break;
                    }
                    at += info->NextEntryOffset;
                }
            }
            const bool reading = issue_read();
            for (const auto& path : changed) {
                report(path);
            }
            if (!reading) {
                end_lost();
                break;
            }
        }
        finished();
    }

    // The folder went (deleted, or its drive gone): its handle is closed at once, so that a
    // folder of that name can be made again, and its going is the last change told.
    void end_lost() {
        if (stopping_) {
            return;
        }
        lost_ = true;
        ::CloseHandle(dir_);
        dir_ = INVALID_HANDLE_VALUE;
        report(root_);
    }

    void report(const std::string& path) {
        try {
            on_change_(path);
        } catch (...) {
        }
    }

    std::string root_;
    ChangeCallback on_change_;
    HANDLE dir_ = INVALID_HANDLE_VALUE; // the observer's thread only, once it runs
    std::optional<FolderId> root_id_;
    std::atomic<bool> lost_{false};
    std::atomic<bool> stopping_{false};
    HANDLE io_event_ = nullptr;
    HANDLE stop_event_ = nullptr;
    OVERLAPPED overlapped_{};
    std::vector<DWORD> buffer_; // DWORD-aligned, as the call requires
    std::thread thread_;
};

} // namespace

std::unique_ptr<ChangeObserver> observe_tree(const std::string& root, ChangeCallback on_change) {
    return std::make_unique<DirectoryChangesObserver>(root, std::move(on_change));
}

} // namespace tolvane::platform
