/*
 * Holds the lock as an exclusive lock on one byte of a file that stays open as long as the object.
 * try_lock and lock share take() and differ in one flag: with it the call returns at once, without
 * it the call waits. `held` records the outcome for unlock and the destructor.
 */
#include "platform/file_lock.h"

#include <windows.h>

#include <system_error>

namespace tolvane::platform {

struct FileLock::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
    bool held = false;
};

FileLock::FileLock(const std::filesystem::path& path) : handle_(new Handle) {
    // Shared for reading, writing and deleting: the lock is the byte range, not the opening.
    handle_->file = ::CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_->file == INVALID_HANDLE_VALUE) {
        // Read before the delete, which could change the last error.
        const DWORD code = ::GetLastError();
        delete handle_;
        throw std::system_error(static_cast<int>(code), std::system_category(),
                                "cannot open " + path.string());
    }
}

FileLock::~FileLock() {
    unlock();
    ::CloseHandle(handle_->file);
    delete handle_;
}

namespace {

// The first byte stands for the whole library.
bool take(HANDLE file, DWORD flags) {
    // Zeroed, it means offset 0. The byte need not exist, so an empty file can be locked.
    OVERLAPPED at{};
    if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | flags, 0, 1, 0, &at)) {
        return true;
    }
    const DWORD code = ::GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
        return false;
    }
    throw std::system_error(static_cast<int>(code), std::system_category(),
                            "cannot lock the library");
}

} // namespace

bool FileLock::try_lock() {
    handle_->held = handle_->held || take(handle_->file, LOCKFILE_FAIL_IMMEDIATELY);
    return handle_->held;
}

void FileLock::lock() {
    // Needed, not just a shortcut: a second exclusive lock on the same byte would wait for the
    // first, even through the same handle.
    if (!handle_->held) {
        take(handle_->file, 0);
        handle_->held = true;
    }
}

void FileLock::unlock() noexcept {
    if (handle_->held) {
        // Must name the same range that take() locked.
        OVERLAPPED at{};
        ::UnlockFileEx(handle_->file, 0, 1, 0, &at);
        handle_->held = false;
    }
}

} // namespace tolvane::platform
