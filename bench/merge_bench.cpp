// Removing duplicate references from one large crate (every second reference dropped), against
// the same merge dropping nothing (the crate read and written the same way), in the same run; at
// 2,000 and 20,000 references, so the growth of the time shows whether it stays linear.
#include "base/paths.h"
#include "bench_clock.h"
#include "engine/crates.h"
#include "engine/duplicates.h"
#include "platform/files.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;
using namespace tolvane;
using bench::Clock;
using bench::seconds_since;

namespace {

// Best times in seconds for one crate size, with and without dropping. Both start at 1e9 so that
// the first counted round always replaces them through std::min.
struct Timed {
    double dropping = 1e9;
    double nothing = 1e9;
};

// The index in each name keeps all paths distinct, so dropping the odd ones removes exactly half:
// 2,000 references leave 1,000. Folder number and index share their parity, so odd folders lose
// every track and even ones none.
Timed time_merges(const Settings& cfg, const fs::path& crate, int references) {
    std::vector<std::string> tracks, drop;
    for (int i = 0; i < references; ++i) {
        tracks.push_back(fmt::format("Music/Folder {}/{:05d} Artist - Track.mp3", i % 100, i));
        if (i % 2 == 1) {
            drop.push_back(tracks.back());
        }
    }
    const std::string bytes = build_crate_bytes(tracks);
    Timed t;
    for (int round = 0; round <= 5; ++round) {
        for (const bool dropping : {true, false}) {
            // The merge rewrites the crate, so the file and the state are put back before each
            // timing; otherwise a later run would start from an already halved crate.
            platform::write_file_in_place(crate, bytes);
            Removals removals;
            // Keyed by crate name without the .crate extension, unlike the manifest entry below.
            // The empty list still names the crate.
            removals["Big"] = dropping ? drop : std::vector<std::string>{};
            AppState state = default_state();
            state["manifest"] = nlohmann::ordered_json::array({"Big.crate"});
            const auto start = Clock::now();
            merge_duplicates(cfg, state, removals);
            const double s = seconds_since(start);
            // Read back after the clock has stopped. A wrong count ends the benchmark, since the
            // time of a merge that did other work means nothing.
            const auto left = read_crate_paths(paths::from_fs(crate)).size();
            if (left != (dropping ? tracks.size() - drop.size() : tracks.size())) {
                fmt::print(stderr, "the merge left {} references\n", left);
                std::exit(1);
            }
            // Round 0 only warms up, leaving five counted rounds.
            if (round > 0) {
                (dropping ? t.dropping : t.nothing) =
                    std::min(dropping ? t.dropping : t.nothing, s);
            }
        }
    }
    return t;
}

} // namespace

int main() {
    const fs::path subcrates =
        fs::temp_directory_path() / "tolvane-bench-merge" / "_Serato_" / "Subcrates";
    fs::remove_all(subcrates);
    fs::create_directories(subcrates);
    Settings cfg = default_config();
    cfg["serato_subcrates"] = paths::from_fs(subcrates);
    const fs::path crate = subcrates / "Big.crate";

    const int sizes[] = {2000, 20000};
    Timed timed[2];
    for (int i = 0; i < 2; ++i) {
        timed[i] = time_merges(cfg, crate, sizes[i]);
        fmt::print("{} references, half dropped: {:.4f} s; none dropped: {:.4f} s; ratio {:.2f}\n",
                   sizes[i], timed[i].dropping, timed[i].nothing,
                   timed[i].dropping / timed[i].nothing);
    }
    fmt::print("ratio dropping/none at {} references: {:.2f} (target at most 2)\n", sizes[1],
               timed[1].dropping / timed[1].nothing);
    // The slope between the two sizes on a log scale: ten times the time for ten times the
    // references gives 1.0, a hundred times gives 2.0. The log(10.0) is the ratio of the two
    // sizes, so it must change with them.
    fmt::print("time exponent, {} to {} references: {:.2f} (target at most 1.2)\n", sizes[0],
               sizes[1], std::log(timed[1].dropping / timed[0].dropping) / std::log(10.0));
    return 0;
}
