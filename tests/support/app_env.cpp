/*
 * Redirects the environment variables that locate the application and home folders, writes a
 * settings file into the scratch tree, and runs the executable beside the tests. Old values are
 * saved before the first change and put back by the destructor. The child started by run_tolvane
 * is meant to see the redirected folders, so the fixture must outlive the run.
 */
#include "support/app_env.h"

#include "base/paths.h"
#include "platform/env.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>

namespace tolvane::testing {

namespace {
const char* const kVariables[] = {"APPDATA", "HOME", "USERPROFILE"};
}

ScopedAppData::ScopedAppData(const std::optional<std::string>& appdata,
                             const std::optional<std::string>& home) {
    for (const char* name : kVariables) {
        saved_.emplace_back(name, platform::get_env(name));
    }
    platform::set_env("APPDATA", appdata);
    // Without a home, HOME and USERPROFILE keep their values, while APPDATA is set either way.
    if (home) {
        platform::set_env("HOME", home);
        platform::set_env("USERPROFILE", home);
    }
}

ScopedAppData::~ScopedAppData() {
    for (const auto& [name, value] : saved_) {
        platform::set_env(name, value);
    }
}

// tree is declared before env_, so it exists when its path is taken here, and the variables are
// restored before it is destroyed.
AppFixture::AppFixture() : env_(paths::from_fs(tree.path("appdata"))) {}

void AppFixture::configure(const std::string& extra_members) const {
    const std::string music = paths::from_fs(tree.mkdir("music"));
    const std::string subcrates = paths::from_fs(tree.mkdir("serato/_Serato_/Subcrates"));
    nlohmann::ordered_json cfg;
    cfg["roots"] = nlohmann::ordered_json::array({{{"path", music}, {"as_crate", false}}});
    cfg["serato_subcrates"] = subcrates;
    if (extra_members.find("\"serato_processes\"") == std::string::npos) {
        cfg["serato_processes"] = nlohmann::ordered_json::array({kSeratoStandIn});
    }
    std::string text = cfg.dump(2);
    if (!extra_members.empty()) {
        // dump(2) ends with a newline and a brace, so size - 2 is just after the last member.
        // extra_members must therefore be bare members, without outer braces or a leading comma.
        text.insert(text.size() - 2, ",\n" + extra_members);
    }
    tree.write(app_rel("config.json"), text);
}

std::string tolvane_exe() {
    const auto dir = paths::to_fs(platform::self_exe_path()).parent_path();
    return paths::from_fs(dir / TOLVANE_EXE_NAME);
}

platform::ProcessResult run_tolvane(const std::vector<std::string>& args) {
    return platform::run_process(tolvane_exe(), args, std::chrono::seconds(120));
}

} // namespace tolvane::testing
