// How fast a one-shot command starts: the real `tolvane --status` on a configured application
// folder against `/bin/true`, and against a program that does nothing but is linked to the same
// libraries (the floor the loader sets), all started the same way in the same run. The desktop
// program answering the same command shows what loading the toolkit would cost.
#include "base/paths.h"
#include "bench_clock.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/process.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tolvane;

namespace {

constexpr int rounds = 5;
constexpr int starts_per_round = 40;

struct Command {
    std::string label;
    std::string program;
    std::vector<std::string> args;
    std::vector<double> seconds;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One start, timed from spawn to exit; a failed start ends the benchmark.
double time_start(const Command& c) {
    const auto start = bench::Clock::now();
    const auto r = platform::run_process(c.program, c.args, std::chrono::minutes(1));
    const double took = bench::seconds_since(start);
    if (r.exit_code != 0) {
        fmt::print(stderr, "{} failed ({}): {}{}\n", c.label, r.exit_code, r.out, r.err);
        std::exit(1);
    }
    return took;
}

} // namespace

int main() {
    const fs::path appdata = fs::temp_directory_path() / "tolvane-bench-oneshot-appdata";
    fs::remove_all(appdata);
    fs::create_directories(appdata / "Tolvane Pro");
    const fs::path music = appdata / "music";
    fs::create_directories(music);
    nlohmann::ordered_json cfg;
    cfg["roots"] =
        nlohmann::ordered_json::array({{{"path", paths::from_fs(music)}, {"as_crate", false}}});
    cfg["serato_subcrates"] = paths::from_fs(appdata / "Subcrates");
    platform::write_file_in_place(appdata / "Tolvane Pro" / "config.json", cfg.dump(2));
    platform::set_env("APPDATA", paths::from_fs(appdata));

    const fs::path here = paths::to_fs(platform::self_exe_path()).parent_path();
    std::vector<Command> commands = {
        {"/bin/true", "/bin/true", {}, {}},
        {"tolvane --status", paths::from_fs(here / "tolvane"), {"--status"}, {}},
        {"empty, same libraries", paths::from_fs(here / "linked_floor_bench"), {}, {}},
    };
    std::error_code ec;
    if (fs::is_regular_file(here / "tolvane-desktop", ec)) {
        commands.push_back({"tolvane-desktop --status",
                            paths::from_fs(here / "tolvane-desktop"),
                            {"--status"},
                            {}});
    }

    // One warm-up start each, then every round starts each command in turn so that they share
    // the machine's state.
    for (const auto& c : commands) {
        time_start(c);
    }
    std::vector<double> round_medians(commands.size(), 1e9);
    for (int round = 0; round < rounds; ++round) {
        for (auto& c : commands) {
            c.seconds.clear();
        }
        for (int i = 0; i < starts_per_round; ++i) {
            for (auto& c : commands) {
                c.seconds.push_back(time_start(c));
            }
        }
        for (std::size_t k = 0; k < commands.size(); ++k) {
            round_medians[k] = std::min(round_medians[k], median(commands[k].seconds));
        }
    }
    fmt::print("start to exit, median of {} starts, best of {} rounds:\n", starts_per_round,
               rounds);
    for (std::size_t k = 0; k < commands.size(); ++k) {
        fmt::print("  {:<26} {:6.2f} ms  ({:.2f} x /bin/true)\n", commands[k].label,
                   round_medians[k] * 1000, round_medians[k] / round_medians[0]);
    }
    const double ratio = round_medians[1] / round_medians[0];
    const double over_floor = round_medians[1] / round_medians[2];
    fmt::print("ratio tolvane --status / /bin/true: {:.2f} (target at most 6)\n", ratio);
    fmt::print("ratio tolvane --status / empty program, same libraries: {:.2f} (target at most "
               "1.5)\n",
               over_floor);
    return ratio <= 6 && over_floor <= 1.5 ? 0 : 1;
}
