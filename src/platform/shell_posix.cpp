#include "platform/shell.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

extern char** environ;

namespace tolvane::platform {

namespace {

// xdg-open normally hands the path over and ends at once; its status tells whether it could.
constexpr auto kVerdictWait = std::chrono::seconds(2);

} // namespace

void shell_open(const std::string& path) {
    // Absolute, so that a name starting with '-' can never be read as an option.
    const std::string target = std::filesystem::absolute(path).string();
    std::string program = "xdg-open";
    char* argv[] = {program.data(), const_cast<char*>(target.c_str()), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::system_error(rc, std::generic_category(),
                                "cannot start xdg-open to open " + target);
    }

    const auto deadline = std::chrono::steady_clock::now() + kVerdictWait;
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                return;
            }
            const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // xdg-open's own codes: 2 the file does not exist, 3 no tool to open it, 4 failed.
            const std::errc reason = code == 2 ? std::errc::no_such_file_or_directory
                                               : std::errc::operation_not_supported;
            throw std::system_error(std::make_error_code(reason), "xdg-open could not open " +
                                                                      target + " (status " +
                                                                      std::to_string(code) + ")");
        }
        if (done < 0 && errno != EINTR) {
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // Still busy handing it over: collect its status later so it leaves no zombie.
            std::thread([pid] {
                int ignored = 0;
                while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
                }
            }).detach();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace tolvane::platform
