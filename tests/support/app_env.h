#pragma once
// Points the program's application folder at a scratch folder for one test, and runs the real
// tolvane executable against it.
#include "platform/process.h"
#include "support/temp_tree.h"

#include <optional>
#include <string>
#include <vector>

namespace tolvane::testing {

// Sets APPDATA (and the home folder variables) for the test's lifetime; restores them after.
class ScopedAppData {
public:
    explicit ScopedAppData(const std::optional<std::string>& appdata,
                           const std::optional<std::string>& home = std::nullopt);
    ~ScopedAppData();

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The one Serato process the settings the fixtures write name. No real program carries the name:
// only the fake process lists that play a running Serato show it (support/controller_fakes.h), so
// a Serato running on the machine, a DJ's own, never changes a test's outcome. A test that wants a
// real process in the list names a NamedProcess (support/fake_serato.h) instead.
inline constexpr const char* kSeratoStandIn = "Tolvane Stand-in Mixer";

// A scratch tree with APPDATA pointing at <tree>/appdata.
class AppFixture {
public:
    AppFixture();
    TempTree tree;
    // Paths inside the application folder "<tree>/appdata/Tolvane Pro".
    std::string app_rel(const std::string& name) const { return "appdata/Tolvane Pro/" + name; }
    // Writes a config.json that passes the not-configured guard. Its Serato process is
    // kSeratoStandIn unless `extra_members` names the processes itself.
    void configure(const std::string& extra_members = "") const;

private:
    ScopedAppData env_;
};

// The full path of the tolvane executable built beside the tests.
std::string tolvane_exe();
platform::ProcessResult run_tolvane(const std::vector<std::string>& args);

} // namespace tolvane::testing
