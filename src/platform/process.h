#pragma once
// Starting another program directly (never through a shell) and collecting its output.
#include <chrono>
#include <string>
#include <vector>

namespace tolvane::platform {

struct ProcessResult {
    int exit_code = -1;
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Runs `program` with `args` (each passed as one argument), its standard input empty and its
// output captured, without a console window. A program given by its full path runs from there;
// only a bare name is looked for along the system's search path. A program still running after
// `timeout` is ended with everything it started, and the result says timed_out. Throws
// std::system_error when the program cannot be started.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds timeout);

} // namespace tolvane::platform
