#pragma once
// An exclusive lock on a file that every process of the machine honours (flock on POSIX,
// LockFileEx on Windows). The system lets it go when the process ends, however it ends, so a
// killed run never leaves the lock behind.
#include <filesystem>

namespace tolvane::platform {

class FileLock {
public:
    // Opens `path`, creating it when missing; nothing is locked yet. Throws std::system_error
    // with the system's message when the file cannot be opened.
    explicit FileLock(const std::filesystem::path& path);
    ~FileLock(); // unlocks and closes
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // True when the lock was free and is now held; false when another holds it.
    bool try_lock();
    // Waits until the lock is held.
    void lock();
    void unlock() noexcept;

private:
    struct Handle;
    Handle* handle_;
};

} // namespace tolvane::platform
