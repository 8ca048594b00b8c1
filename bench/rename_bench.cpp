// A sync after every top folder of the audio root was renamed (each of its crates written under
// the new name and its old file deleted), against a first sync of the same library into an
// empty Subcrates folder, both in the same run and through the one sync path. The renamed sync
// does about three times the file work of the first (it archives the folder, writes every crate
// and deletes every old one), so three times its time is what it may cost.
#include "base/paths.h"
#include "bench_clock.h"
#include "bench_util.h"
#include "engine/sync/run.h"
#include "generate_library.h"
#include "platform/env.h"
#include "platform/resources.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;
using namespace tolvane;
using bench::Clock;
using bench::seconds_since;

int main(int argc, char** argv) {
    const auto [shape, base] = bench::library_arguments(argc, argv, "tolvane-bench-rename");
    const auto gen_start = Clock::now();
    const auto lib = bench::generate_library(base, shape);
    const auto tops = bench::top_folders(lib.music);
    fmt::print("library: {} files in {} folders under {}, {} top folders (ready in {:.1f} s)\n",
               lib.files, lib.folders, base.string(), tops.size(), seconds_since(gen_start));

    const fs::path appdata = fs::temp_directory_path() / "tolvane-bench-rename-appdata";
    fs::remove_all(appdata);
    fs::create_directories(appdata);
    platform::set_env("APPDATA", paths::from_fs(appdata));
    Settings cfg = default_config();
    cfg["serato_subcrates"] = paths::from_fs(lib.subcrates);
    cfg["roots"] = lib.roots();

    constexpr int kRounds = 3;
    double best_first = 1e9, best_renamed = 1e9;
    std::size_t replaced = 0, crates = 0;
    // The first round warms the cache; every round runs both.
    for (int round = 0; round <= kRounds; ++round) {
        fs::remove_all(lib.subcrates);
        fs::remove_all(appdata / "Tolvane Pro" / "builds");
        AppState state = default_state();
        auto start = Clock::now();
        const SyncOutcome first = run_sync(cfg, state, SyncRequest{});
        const double first_s = seconds_since(start);

        bench::rename_all(tops, true);
        SyncOutcome renamed;
        double renamed_s = 0;
        try {
            start = Clock::now();
            renamed = run_sync(cfg, state, SyncRequest{});
            renamed_s = seconds_since(start);
        } catch (...) {
            bench::rename_all(tops, false);
            throw;
        }
        bench::rename_all(tops, false);
        if (!first.complete() || !renamed.complete() || renamed.report->delete_.empty()) {
            fmt::print(stderr, "a sync failed or deleted nothing\n");
            return 1;
        }
        crates = first.plan->size();
        replaced = renamed.report->delete_.size();
        if (round > 0) {
            best_first = std::min(best_first, first_s);
            best_renamed = std::min(best_renamed, renamed_s);
        }
    }
    fmt::print("crates: {}, replaced by the rename: {}\n", crates, replaced);
    fmt::print("first sync:                 {:.3f} s (best of {})\n", best_first, kRounds);
    fmt::print("sync after renaming tops:   {:.3f} s (best of {})\n", best_renamed, kRounds);
    fmt::print("ratio renamed/first: {:.2f} (target at most 3)\n", best_renamed / best_first);
    fmt::print("peak memory: {:.1f} MB\n", platform::peak_memory_bytes() / 1e6);
    return 0;
}
