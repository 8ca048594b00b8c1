#include "platform/files.h"
#include "platform/files_os.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace tolvane::platform {

namespace os {

void write_file(const std::filesystem::path& path, std::string_view content, bool flush) {
    before_file_change();
    // A file this call made goes again when it cannot be written whole.
    bool created = true;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        fail("cannot open", path, errno);
    }
    auto give_up = [&](int err) {
        ::close(fd);
        if (created) {
            ::unlink(path.c_str());
        }
        fail("cannot write", path, err);
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        give_up(errno);
    }
    const auto size = static_cast<off_t>(content.size());
    // Room for the longer content is taken before a byte changes, so a full disk leaves the old
    // content whole; the rest of the file's blocks are its own already.
    before_file_change();
    if (size > st.st_size) {
        if (const int err = ::posix_fallocate(fd, st.st_size, size - st.st_size); err != 0) {
            // The old bytes were never touched; only the size may have moved.
            const int restored = ::ftruncate(fd, st.st_size);
            (void)restored;
            give_up(err);
        }
    }
    before_file_change();
    for (off_t done = 0; done < size;) {
        const ssize_t n =
            ::pwrite(fd, content.data() + done, static_cast<size_t>(size - done), done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            give_up(n < 0 ? errno : EIO);
        }
        done += n;
    }
    before_file_change();
    if (::ftruncate(fd, size) != 0) {
        give_up(errno);
    }
    if (flush && ::fdatasync(fd) != 0) {
        give_up(errno);
    }
    if (::close(fd) != 0) {
        const int err = errno;
        if (created) {
            ::unlink(path.c_str());
        }
        fail("cannot write", path, err);
    }
}

void refuse_unwritable(const std::filesystem::path& path) {
    // Non-blocking, so that a FIFO in the file's place refuses instead of waiting for a reader.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    if (errno != ENOENT) {
        fail("cannot open", path, errno);
    }
}

} // namespace os

void flush_folder(const std::filesystem::path& folder) noexcept {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    before_file_change();
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot replace " + to.string());
    }
}

std::string read_file(const std::filesystem::path& path) {
    // Straight into a string sized from the file: every sync reads every crate.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        os::fail("cannot open", path, errno);
    }
    struct stat st {};
    std::string content;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        content.reserve(static_cast<std::size_t>(st.st_size));
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            content.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            const int err = errno;
            ::close(fd);
            // A folder opens like a file and fails its first read.
            os::fail("cannot read", path, err);
        }
    }
    ::close(fd);
    return content;
}

} // namespace tolvane::platform
