/*
 * Writes a file through a temporary that commit moves into place. `handle_` tells the state: while
 * it is not -1, the temporary is open and the destructor removes it. A failed write or a commit
 * sets it to -1, after which further calls fail with EBADF.
 */
#include "platform/file_stream.h"
#include "platform/files.h"
#include "platform/files_os.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tolvane::platform {

ReplacingFileWriter::ReplacingFileWriter(const std::filesystem::path& path) : path_(path) {
    before_file_change();
    // O_EXCL refuses a name already in use, and the next round gets a new one from the counter in
    // temporary_beside.
    for (;;) {
        temporary_ = os::temporary_beside(path);
        const int fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            handle_ = fd;
            return;
        }
        if (errno != EEXIST) {
            os::fail("cannot write", path_,
                     errno); // the temporary is ours; the user knows the file
        }
    }
}

ReplacingFileWriter::~ReplacingFileWriter() {
    close_and_remove();
}

void ReplacingFileWriter::close_and_remove() noexcept {
    if (handle_ != -1) {
        ::close(static_cast<int>(handle_));
        handle_ = -1;
        ::unlink(temporary_.c_str());
    }
}

void ReplacingFileWriter::write(std::string_view bytes) {
    if (handle_ == -1) {
        os::fail("cannot write", path_, EBADF);
    }
    // The system may take fewer bytes than offered, so the rest is offered again from `done`.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n =
            ::write(static_cast<int>(handle_), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // Saved first, since closing and removing can change errno. A write of 0 bytes sets no
            // errno, so EIO stands for it.
            const int err = n < 0 ? errno : EIO;
            close_and_remove();
            os::fail("cannot write", path_, err);
        }
        done += static_cast<std::size_t>(n);
    }
}

void ReplacingFileWriter::commit() {
    if (handle_ == -1) {
        os::fail("cannot write", path_, EBADF);
    }
    const int fd = static_cast<int>(handle_);
    // Cleared before the close, so the destructor cannot close the descriptor twice; from here
    // commit removes the temporary itself on failure.
    handle_ = -1;
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temporary_.c_str());
        os::fail("cannot write", path_, err);
    }
    try {
        replace_file(temporary_, path_);
    } catch (...) {
        ::unlink(temporary_.c_str());
        throw;
    }
}

} // namespace tolvane::platform
