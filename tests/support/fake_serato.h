#pragma once
// A process that the system's process list shows under a chosen name, for as long as the object
// lives (POSIX: `exec -a NAME sleep`). Not available on Windows, where tasklist under Wine is a
// stub; tests skip there.
#include <string>

namespace tolvane::testing {

class NamedProcess {
public:
    explicit NamedProcess(const std::string& name);
    ~NamedProcess();
    NamedProcess(const NamedProcess&) = delete;
    NamedProcess& operator=(const NamedProcess&) = delete;

    static bool supported();
    // Waits until the process list shows it (or gives up after a few seconds).
    bool visible() const;

private:
    std::string name_;
    std::string pid_;
};

} // namespace tolvane::testing
