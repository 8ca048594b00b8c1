#include "platform/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>

namespace tolvane::platform {

namespace {
std::mutex& stream_mutex() {
    static std::mutex* m = new std::mutex();
    return *m;
}
void write_to(std::FILE* stream, std::string_view text) {
    std::lock_guard lock(stream_mutex());
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}
} // namespace

std::optional<int> hand_desktop_to_windowed_program() {
    // One program serves the console and the desktop here.
    return std::nullopt;
}

void prepare_console() {
    // A reader that goes away (`tolvane --sync-now | head -1`) must not end a run half-way:
    // writes to it then fail quietly and the sync goes on.
    std::signal(SIGPIPE, SIG_IGN);
    // A standard descriptor closed at start would be handed to the next file opened, the log
    // file, and console text would land in it. /dev/null takes its place instead.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd); // dup2 leaves the copy without close-on-exec
            ::close(null);
        } else if (null == fd) {
            ::fcntl(fd, F_SETFD, 0);
        }
    }
}

std::vector<std::string> arguments(int argc, char** argv) {
    std::vector<std::string> out;
    for (int i = 1; i < argc; ++i) {
        out.emplace_back(argv[i]);
    }
    return out;
}

bool has_stdout() {
    return ::fcntl(1, F_GETFD) != -1;
}

void write_out(std::string_view text) {
    write_to(stdout, text);
}
void write_err(std::string_view text) {
    write_to(stderr, text);
}

} // namespace tolvane::platform
