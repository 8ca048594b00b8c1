// Plan building over a generated library, against `find` listing every entry with its size over
// the same tree in the same run (the floor for a walk).
#include "base/paths.h"
#include "bench_clock.h"
#include "engine/sync/plan.h"
#include "generate_library.h"
#include "platform/process.h"
#include "platform/resources.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace fs = std::filesystem;
using namespace tolvane;
using bench::Clock;
using bench::seconds_since;

int main(int argc, char** argv) {
    const auto [shape, base] = bench::library_arguments(argc, argv, "tolvane-bench-library");
    const auto gen_start = Clock::now();
    const auto lib = bench::generate_library(base, shape);
    fmt::print("library: {} files in {} folders under {} (ready in {:.1f} s)\n", lib.files,
               lib.folders, base.string(), seconds_since(gen_start));

    Settings cfg = default_config();
    cfg["serato_subcrates"] = paths::from_fs(lib.subcrates);
    cfg["roots"] = lib.roots();

    const std::vector<std::string> find_args = lib.find_arguments();
    constexpr int kRounds = 5;
    double best_find = 1e9, best_plan = 1e9;
    // Declared outside the loop for the final print; each round overwrites them, so they describe
    // the last plan.
    std::size_t crates = 0, tracks = 0;
    // The first round warms the cache; every round runs both, so both see the same machine.
    for (int round = 0; round <= kRounds; ++round) {
        auto start = Clock::now();
        // The time for find includes starting the process and waiting for its exit, while the plan
        // is built inside this process.
        const auto found = platform::run_process("find", find_args, std::chrono::minutes(10));
        const double find_s = seconds_since(start);
        // Without a successful find there is no floor to divide by, so the run stops here.
        if (found.exit_code != 0) {
            fmt::print(stderr, "find failed: {}\n", found.err);
            return 1;
        }
        start = Clock::now();
        const auto built = build_plan_from_roots(cfg);
        const double plan_s = seconds_since(start);
        // Counting comes after plan_s is taken, so it adds nothing to the measured time. The reset
        // of tracks keeps the total from growing with each round; a track listed in two crates
        // counts twice.
        crates = built.plan.size();
        tracks = 0;
        for (const auto& [name, list] : built.plan) {
            tracks += list.size();
        }
        // The loop runs six times, and the five rounds after the first count.
        if (round > 0) {
            best_find = std::min(best_find, find_s);
            best_plan = std::min(best_plan, plan_s);
        }
    }
    fmt::print("plan: {} crates, {} tracks\n", crates, tracks);
    fmt::print("find -type f -printf '%s\\n': {:.3f} s (best of {})\n", best_find, kRounds);
    fmt::print("build_plan_from_roots:       {:.3f} s (best of {})\n", best_plan, kRounds);
    // Compares the two minimums, which may come from different rounds: 0.30 s against 0.20 s gives
    // 1.50, just at the target.
    fmt::print("ratio plan/find: {:.2f} (target at most 1.5)\n", best_plan / best_find);
    // Read at the end, so the peak also spans generating the library and every round, not one plan
    // alone. A megabyte is 1,000,000 bytes here.
    fmt::print("peak memory: {:.1f} MB (target under 150 MB)\n",
               platform::peak_memory_bytes() / 1e6);
    return 0;
}
