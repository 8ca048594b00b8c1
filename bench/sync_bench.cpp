// The command line's sync on a generated library: the first --sync-now, then --dry-run and
// --sync-now with nothing changed, and `find` over the same tree in the same run.
#include "base/paths.h"
#include "bench_clock.h"
#include "generate_library.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/process.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>

namespace fs = std::filesystem;
using namespace tolvane;
using bench::Clock;
using bench::seconds_since;

namespace {} // namespace

int main() {
    const fs::path base = fs::temp_directory_path() / "tolvane-bench-library";
    const auto lib = bench::generate_library(base, bench::LibraryShape{});
    const fs::path appdata = fs::temp_directory_path() / "tolvane-bench-appdata";
    fs::remove_all(appdata);
    fs::remove_all(lib.subcrates);
    fs::create_directories(appdata / "Tolvane Pro");
    fs::create_directories(lib.subcrates);
    nlohmann::ordered_json cfg;
    cfg["roots"] = lib.roots();
    cfg["serato_subcrates"] = paths::from_fs(lib.subcrates);
    platform::write_file_in_place(appdata / "Tolvane Pro" / "config.json", cfg.dump(2));
    platform::set_env("APPDATA", paths::from_fs(appdata));

    const std::string exe =
        paths::from_fs(paths::to_fs(platform::self_exe_path()).parent_path() / "tolvane");
    const std::vector<std::string> find_args = lib.find_arguments();
    platform::run_process("find", find_args, std::chrono::minutes(10)); // warm the cache

    auto start = Clock::now();
    auto first = platform::run_process(exe, {"--sync-now"}, std::chrono::minutes(10));
    const double first_s = seconds_since(start);
    if (first.exit_code != 0) {
        fmt::print(stderr, "first sync failed: {}{}\n", first.out, first.err);
        return 1;
    }
    const auto before = bench::fingerprint(lib.subcrates);
    const auto builds_before = bench::fingerprint(appdata / "Tolvane Pro" / "builds").size();

    double best_unchanged = 1e9, best_dry_run = 1e9, best_find = 1e9;
    bool wrote = false, snapshot = false;
    for (int round = 0; round < 5; ++round) {
        start = Clock::now();
        platform::run_process("find", find_args, std::chrono::minutes(10));
        best_find = std::min(best_find, seconds_since(start));
        start = Clock::now();
        platform::run_process(exe, {"--dry-run"}, std::chrono::minutes(10));
        best_dry_run = std::min(best_dry_run, seconds_since(start));
        start = Clock::now();
        const auto again = platform::run_process(exe, {"--sync-now"}, std::chrono::minutes(10));
        best_unchanged = std::min(best_unchanged, seconds_since(start));
        wrote |= bench::fingerprint(lib.subcrates) != before;
        snapshot |= again.out.find("Backup created") != std::string::npos;
    }
    snapshot |= bench::fingerprint(appdata / "Tolvane Pro" / "builds").size() != builds_before;
    fmt::print("crates written by the first sync: {}\n", before.size());
    fmt::print("first --sync-now:          {:.3f} s\n", first_s);
    fmt::print("--dry-run:                 {:.3f} s (best of 5)\n", best_dry_run);
    fmt::print("unchanged --sync-now:      {:.3f} s (best of 5)\n", best_unchanged);
    fmt::print("find -type f -printf '%s\\n': {:.3f} s (best of 5)\n", best_find);
    fmt::print("ratio dry-run/find: {:.2f} (target at most 1.2)\n", best_dry_run / best_find);
    fmt::print("ratio unchanged/find: {:.2f} (target at most 1.5)\n", best_unchanged / best_find);
    fmt::print("unchanged sync wrote crate bytes: {}; took a snapshot: {} (target: no, no)\n",
               wrote ? "yes" : "no", snapshot ? "yes" : "no");
    return wrote || snapshot ? 1 : 0;
}
