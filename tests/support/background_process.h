#pragma once
// A program that keeps running while a test goes on, as a second start of the desktop needs.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::testing {

class BackgroundProcess {
public:
    // Starts `program` with `args`, its standard output discarded (its lines would mix into the
    // test's output). Throws std::system_error when it cannot be started.
    BackgroundProcess(const std::string& program, const std::vector<std::string>& args);
    // Ends the program at once if it still runs, and waits for it.
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    bool running() const;
    // The system's id of the process.
    unsigned long id() const;
    // Its exit status once it ended within `limit`; nothing while it still runs.
    std::optional<int> wait(std::chrono::milliseconds limit);

private:
    struct Handle;
    Handle* handle_;
};

} // namespace tolvane::testing
