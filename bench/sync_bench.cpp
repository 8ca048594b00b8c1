// The command line's sync on a generated library: the first --sync-now, then --dry-run and
// --sync-now with nothing changed, and `find` over the same tree in the same run.
//   sync_bench [--files N] [--folders N] [--dir D]
#include "bench_util.h"
#include "generate_library.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using namespace tolvane;

// Generates a library, syncs it once, and then measures how much the program costs when there is
// nothing left to do. The crate folder and the builds folder are fingerprinted after the first
// sync, and five rounds of find, dry run and sync are compared with that baseline. The
// fingerprints must be taken between the first sync and the loop, or the first sync's own writes
// would count as changes.
int main(int argc, char** argv) {
    const auto [shape, base] = bench::library_arguments(argc, argv, "tolvane-bench-library");
    const auto lib = bench::generate_library(base, shape);
    const fs::path app = bench::set_up_appdata(fs::temp_directory_path() / "tolvane-bench-appdata",
                                               lib.subcrates, lib.roots());

    const std::string exe = bench::tolvane_beside();
    const std::vector<std::string> find_args = lib.find_arguments();
    bench::run_timed("find", find_args); // warm the cache

    // Timed once only, because a second run would find the crates already in place.
    const double first_s = bench::run_or_exit(exe, {"--sync-now"}, "first sync").seconds;
    const auto before = bench::fingerprint(lib.subcrates);
    const auto builds_before = bench::fingerprint(app / "builds").size();

    double best_unchanged = 1e9, best_dry_run = 1e9, best_find = 1e9;
    bool wrote = false, snapshot = false;
    for (int round = 0; round < 5; ++round) {
        // find runs in every round beside the program, so both sides of the ratios see the same
        // cache and machine load.
        best_find = std::min(best_find, bench::run_timed("find", find_args).seconds);
        best_dry_run = std::min(best_dry_run, bench::run_timed(exe, {"--dry-run"}).seconds);
        const auto again = bench::run_timed(exe, {"--sync-now"});
        best_unchanged = std::min(best_unchanged, again.seconds);
        // Once set, the flag stays set, so a write in any of the five rounds is reported even if
        // later rounds are quiet.
        wrote |= bench::fingerprint(lib.subcrates) != before;
        snapshot |= again.result.out.find("Backup created") != std::string::npos;
    }
    // A second test beside the printed message: a changed number of entries under builds also
    // counts as a snapshot.
    snapshot |= bench::fingerprint(app / "builds").size() != builds_before;
    fmt::print("crates written by the first sync: {}\n", before.size());
    fmt::print("first --sync-now:          {:.3f} s\n", first_s);
    fmt::print("--dry-run:                 {:.3f} s (best of 5)\n", best_dry_run);
    fmt::print("unchanged --sync-now:      {:.3f} s (best of 5)\n", best_unchanged);
    fmt::print("find -type f -printf '%s\\n': {:.3f} s (best of 5)\n", best_find);
    fmt::print("ratio dry-run/find: {:.2f} (target at most 1.2)\n", best_dry_run / best_find);
    fmt::print("ratio unchanged/find: {:.2f} (target at most 1.5)\n", best_unchanged / best_find);
    fmt::print("unchanged sync wrote crate bytes: {}; took a snapshot: {} (target: no, no)\n",
               wrote ? "yes" : "no", snapshot ? "yes" : "no");
    // Only an unwanted write or snapshot fails the run; the time ratios are for reading.
    return wrote || snapshot ? 1 : 0;
}
