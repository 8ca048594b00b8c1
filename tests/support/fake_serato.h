#pragma once
// A process that the system's process list shows under a name of its own, for as long as the
// object lives (POSIX: `exec -a NAME sleep`). The name is unique to the object and contains no
// real Serato name, so tests running side by side never see each other's. Not available on
// Windows, where tasklist under Wine is a stub; tests skip there.
#include <string>

namespace tolvane::testing {

class NamedProcess {
public:
    NamedProcess();
    ~NamedProcess();
    NamedProcess(const NamedProcess&) = delete;
    NamedProcess& operator=(const NamedProcess&) = delete;

    static bool supported();
    const std::string& name() const { return name_; }
    // Waits until the process list shows it (or gives up after a few seconds).
    bool visible() const;

private:
    std::string name_;
    std::string pid_;
};

} // namespace tolvane::testing
