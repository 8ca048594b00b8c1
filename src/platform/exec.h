#pragma once
// Becoming another program (POSIX only: the Windows build is one executable and never needs it).
#include <string>
#include <vector>

namespace tolvane::platform {

// Replaces this process by `program` (a full path; no search), run with `argv` (its argv[0]
// first) and this process's environment: the process id, the standard streams and whoever waits
// for the exit status stay the same. Answers only when that failed, with the reason.
std::string replace_process(const std::string& program, const std::vector<std::string>& argv);

} // namespace tolvane::platform
