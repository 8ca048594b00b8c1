#pragma once
// The running processes, as the Windows command `tasklist /FO CSV /NH` lists them: one CSV line
// per process whose first field is the image name.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace tolvane::platform {

class ProcessLister {
public:
    virtual ~ProcessLister() = default;
    // The listing, or nothing when it could not be had (which callers read as "not running").
    virtual std::optional<std::string> list() = 0;
};

// Windows: `tasklist /FO CSV /NH`, no console window, ended after `limit`. Elsewhere: the
// processes of /proc in the same form, each named by the last component of its argv[0].
std::unique_ptr<ProcessLister>
system_process_lister(std::chrono::milliseconds limit = std::chrono::seconds(15));

} // namespace tolvane::platform
