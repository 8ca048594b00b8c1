/*
 * Holds the lock with flock on a descriptor that stays open as long as the object. `held` makes
 * repeated locking harmless, but it does not count: one unlock releases the lock.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tolvane::platform {

struct FileLock::Handle {
    int fd = -1;
    bool held = false;
};

FileLock::FileLock(const std::filesystem::path& path) : handle_(new Handle) {
    // Without O_CLOEXEC a program started from here could inherit the descriptor and keep the lock
    // alive.
    handle_->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (handle_->fd < 0) {
        // Saved before anything else can change errno. The destructor does not run after a
        // throwing constructor, so the handle is freed here.
        const int error = errno;
        delete handle_;
        throw std::system_error(error, std::generic_category(), "cannot open " + path.string());
    }
}

FileLock::~FileLock() {
    unlock();
    ::close(handle_->fd);
    delete handle_;
}

namespace {

bool take(int fd, int how) {
    while (::flock(fd, how) != 0) {
        if (errno == EINTR) {
            continue;
        }
        // Comes up with LOCK_NB alone; a blocking call waits instead.
        if (errno == EWOULDBLOCK) {
            return false;
        }
        throw std::system_error(errno, std::generic_category(), "cannot lock the library");
    }
    return true;
}

} // namespace

bool FileLock::try_lock() {
    handle_->held = handle_->held || take(handle_->fd, LOCK_EX | LOCK_NB);
    return handle_->held;
}

void FileLock::lock() {
    if (!handle_->held) {
        take(handle_->fd, LOCK_EX);
        handle_->held = true;
    }
}

void FileLock::unlock() noexcept {
    if (handle_->held) {
        ::flock(handle_->fd, LOCK_UN);
        handle_->held = false;
    }
}

} // namespace tolvane::platform
