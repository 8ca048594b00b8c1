// The real `tolvane --status` with a large state (5,000 managed crates and 20 snapshots of
// them), against `--status` with the same state listing no snapshots, in the same run. Beside
// them, the state as an older version wrote it (every snapshot entry holding the whole
// manifest), which the next sync migrates: what the manifests beside the archives save.
#include "base/paths.h"
#include "bench_clock.h"
#include "engine/crates.h"
#include "engine/snapshots.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/process.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;
using namespace tolvane;
using bench::Clock;
using bench::seconds_since;

namespace {

// Times the installed program's --status against three texts of the same state file: as saved with
// its snapshots, with the snapshot list emptied, and with each entry rewritten in the older shape.
// main builds a scratch library and state, keeps the three texts in memory, then in each round
// puts one in place and has best_status launch the program three times before moving to the next.
// The environment has to point at the scratch folder before config or state is saved. Figures are
// minima, since other load on the machine can only lengthen a run.
double best_status(const std::string& exe, int rounds) {
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        const auto r = platform::run_process(exe, {"--status"}, std::chrono::minutes(1));
        best = std::min(best, seconds_since(start));
        // A failed run may end early and look fast, so one failure ends the whole bench and its
        // time is never reported.
        if (r.exit_code != 0) {
            fmt::print(stderr, "--status failed: {}{}\n", r.out, r.err);
            std::exit(1);
        }
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    int crates = 5000, snapshots = 20;
    // Arguments are read as flag and value pairs: a last flag without a value is ignored, an
    // unknown pair is skipped, and a value that is no number makes stoi throw.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--crates") {
            crates = std::stoi(argv[i + 1]);
        } else if (flag == "--snapshots") {
            snapshots = std::stoi(argv[i + 1]);
        }
    }
    const fs::path base = fs::temp_directory_path() / "tolvane-bench-status";
    fs::remove_all(base);
    const fs::path subcrates = base / "lib" / "_Serato_" / "Subcrates";
    fs::create_directories(subcrates);
    fs::create_directories(base / "lib" / "Music");
    const fs::path appdata = base / "appdata";
    fs::create_directories(appdata / "Tolvane Pro");
    // Has to come before save_config and the state calls below, so that they work in the scratch
    // folder.
    platform::set_env("APPDATA", paths::from_fs(appdata));

    Settings cfg = default_config();
    cfg["serato_subcrates"] = paths::from_fs(subcrates);
    cfg["roots"] = nlohmann::ordered_json::array(
        {{{"path", paths::from_fs(base / "lib" / "Music")}, {"as_crate", false}}});
    // Equal to the number of snapshots taken below, so that the limit leaves room for all of them.
    cfg["snapshot_limit"] = snapshots;
    save_config(cfg);

    // The managed crates, and a snapshot of them after each of `snapshots` changes.
    AppState state = default_state();
    nlohmann::ordered_json names = nlohmann::ordered_json::array();
    for (int i = 0; i < crates; ++i) {
        // fmt leaves percent signs alone, so both stay in the name: i = 123 gives "Genre 23%%Album
        // 123.crate".
        const std::string name = fmt::format("Genre {}%%Album {}.crate", i % 50, i);
        std::vector<std::string> tracks;
        for (int t = 0; t < 20; ++t) {
            tracks.push_back(fmt::format("Music/Genre {}/Album {}/{:02d} Track.mp3", i % 50, i, t));
        }
        platform::write_file_in_place(subcrates / name, build_crate_bytes(tracks));
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    state["manifest"] = names;
    const auto start = Clock::now();
    for (int s = 0; s < snapshots; ++s) {
        // Rewrites the first crate in sorted order with a new track name on each pass, so that
        // every snapshot finds the folder different from the one before.
        platform::write_file_in_place(subcrates / names[0].get<std::string>(),
                                      build_crate_bytes({fmt::format("change {}.mp3", s)}));
        snapshot_subcrates(cfg, state);
    }
    save_state(state);
    // The exact text on disk is kept, so each round can put back the same bytes.
    const std::string with_snapshots = platform::read_file(paths::to_fs(state_path()));
    AppState bare = state;
    bare["snapshots"] = nlohmann::ordered_json::array();
    const std::string without_snapshots = to_file_text(bare);
    AppState older = state;
    for (auto& entry : older["snapshots"]) {
        // Swaps the two summary fields for the full name list; with the defaults that is 20
        // entries of 5,000 names, 100,000 in all.
        entry.erase("crates");
        entry.erase("tracks");
        entry["manifest"] = names;
    }
    const std::string older_format = to_file_text(older);
    fmt::print("state: {} crates, {} snapshots (made in {:.1f} s); state.json {:.1f} kB, {:.1f} kB "
               "without the snapshots, {:.1f} kB as an older version wrote it\n",
               crates, state["snapshots"].size(), seconds_since(start), with_snapshots.size() / 1e3,
               without_snapshots.size() / 1e3, older_format.size() / 1e3);

    const std::string exe =
        paths::from_fs(paths::to_fs(platform::self_exe_path()).parent_path() / "tolvane");
    constexpr int kRounds = 5;
    double best_with = 1e9, best_without = 1e9, best_older = 1e9;
    // The first round warms the cache; every round runs all three.
    for (int round = 0; round <= kRounds; ++round) {
        // Each variant is written just before its own runs, replacing the one before. Taking turns
        // within a round spreads a slow spell of the machine over all three.
        platform::write_file_in_place(paths::to_fs(state_path()), with_snapshots);
        const double with_s = best_status(exe, 3);
        platform::write_file_in_place(paths::to_fs(state_path()), without_snapshots);
        const double without_s = best_status(exe, 3);
        platform::write_file_in_place(paths::to_fs(state_path()), older_format);
        const double older_s = best_status(exe, 3);
        if (round > 0) {
            best_with = std::min(best_with, with_s);
            best_without = std::min(best_without, without_s);
            best_older = std::min(best_older, older_s);
        }
    }
    fmt::print("--status with {} snapshots: {:.4f} s (best of {})\n", snapshots, best_with,
               kRounds * 3);
    fmt::print("--status with none:        {:.4f} s (best of {})\n", best_without, kRounds * 3);
    fmt::print("--status, older format:    {:.4f} s (best of {}; {:.2f} x none, until a sync "
               "migrates it)\n",
               best_older, kRounds * 3, best_older / best_without);
    fmt::print("ratio with/without snapshots: {:.2f} (target at most 1.1)\n",
               best_with / best_without);
    // The ratios are only printed; a missed target does not change the exit code.
    return 0;
}
