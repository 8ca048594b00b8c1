#include "platform/notifier.h"

// windows.h comes first: the other Windows headers rely on it.
#include "base/paths.h"
#include "platform/win_text.h"

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tolvane::platform {

namespace {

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
        ::CloseHandle(dir_);
        ::CloseHandle(io_event_);
        ::CloseHandle(stop_event_);
    }

    void stop() override { ::SetEvent(stop_event_); }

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
                break;
            }
        }
        finished();
    }

    void report(const std::string& path) {
        try {
            on_change_(path);
        } catch (...) {
        }
    }

    std::string root_;
    ChangeCallback on_change_;
    HANDLE dir_ = INVALID_HANDLE_VALUE;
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
