#include "platform/notifier.h"

// windows.h comes first: the other Windows headers rely on it.
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/win_text.h"

namespace tolvane::platform {

namespace {

constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                          FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                          FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION;

class DirectoryChangesObserver final : public ChangeObserver {
public:
    DirectoryChangesObserver(const std::string& root, ChangeCallback cb)
        : root_(root), on_change_(std::move(cb)) {
        dir_ = ::CreateFileW(win::widen(root).c_str(), FILE_LIST_DIRECTORY,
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

    bool join(std::chrono::milliseconds limit) override {
        std::unique_lock lock(done_mutex_);
        return done_cv_.wait_for(lock, limit, [this] { return done_; });
    }

private:
    void run() {
        std::vector<DWORD> buffer(16 * 1024); // DWORD-aligned, as the call requires
        for (bool going = true; going;) {
            OVERLAPPED overlapped{};
            overlapped.hEvent = io_event_;
            ::ResetEvent(io_event_);
            if (!::ReadDirectoryChangesW(dir_, buffer.data(),
                                         static_cast<DWORD>(buffer.size() * sizeof(DWORD)), TRUE,
                                         kFilter, nullptr, &overlapped, nullptr)) {
                break;
            }
            HANDLE waits[2] = {io_event_, stop_event_};
            const DWORD which = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
            if (which != WAIT_OBJECT_0) {
                ::CancelIoEx(dir_, &overlapped);
                DWORD ignored = 0;
                ::GetOverlappedResult(dir_, &overlapped, &ignored, TRUE);
                break;
            }
            DWORD bytes = 0;
            if (!::GetOverlappedResult(dir_, &overlapped, &bytes, FALSE)) {
                break;
            }
            if (bytes == 0) {
                // Too many changes for the buffer: report the root itself.
                report(root_);
                continue;
            }
            const auto* base = reinterpret_cast<const unsigned char*>(buffer.data());
            for (DWORD at = 0;;) {
                const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + at);
                const std::wstring_view name(info->FileName,
                                             info->FileNameLength / sizeof(wchar_t));
                report(root_ + "\\" + win::narrow(name));
                if (info->NextEntryOffset == 0) {
                    break;
                }
                at += info->NextEntryOffset;
            }
        }
        std::lock_guard lock(done_mutex_);
        done_ = true;
        done_cv_.notify_all();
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
    std::thread thread_;
    std::mutex done_mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
};

} // namespace

std::unique_ptr<ChangeObserver> observe_tree(const std::string& root, ChangeCallback on_change) {
    return std::make_unique<DirectoryChangesObserver>(root, std::move(on_change));
}

} // namespace tolvane::platform
