/*
 * Runs a child through fork and exec, and tracks its end through waitpid. running() and wait()
 * both go through Handle::reap(), which remembers the status because the system hands it out only
 * once. The destructor kills and collects a child that was not yet reaped.
 */
#include "support/background_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

namespace tolvane::testing {

struct BackgroundProcess::Handle {
    pid_t pid = -1;
    mutable bool ended = false;
    mutable int status = 0;
    // Collects the ended child's status; true once it has ended.
    bool reap() const {
        // Once collected, the pid may be given to another process, so ended prevents a second
        // waitpid on it.
        if (!ended && ::waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
        }
        return ended;
    }
};

BackgroundProcess::BackgroundProcess(const std::string& program,
                                     const std::vector<std::string>& args)
    : handle_(new Handle) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    // execv needs a null after the last argument. The list is built before the fork, so the child
    // allocates nothing.
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        // errno is copied before delete can change it. The destructor does not run when a
        // constructor throws, so the handle is freed here.
        const int error = errno;
        delete handle_;
        throw std::system_error(error, std::generic_category(), "cannot start " + program);
    }
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 1);
        }
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    handle_->pid = pid;
}

BackgroundProcess::~BackgroundProcess() {
    // An uncollected child keeps its pid even after it exits, so the signal cannot reach a
    // stranger.
    if (!handle_->ended) {
        ::kill(handle_->pid, SIGKILL);
        int status = 0;
        ::waitpid(handle_->pid, &status, 0);
    }
    delete handle_;
}

bool BackgroundProcess::running() const {
    return !handle_->reap();
}

unsigned long BackgroundProcess::id() const {
    return static_cast<unsigned long>(handle_->pid);
}

std::optional<int> BackgroundProcess::wait(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!handle_->reap()) {
        // Checked after reap(), so a limit of zero still polls once.
        if (std::chrono::steady_clock::now() >= until) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int status = handle_->status;
    // An end by signal is reported as 128 plus its number: SIGKILL, 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace tolvane::testing
