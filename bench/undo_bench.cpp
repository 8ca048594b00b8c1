// The real `tolvane --undo` of a one-crate change on the 5,000-folder library (audio root only),
// against an unchanged `tolvane --sync-now` of the same library in the same round. The undo
// reads the archive and the folder and archives the folder first, but writes only the crate
// that differs, so twice the unchanged sync is what it may cost.
#include "base/paths.h"
#include "bench_clock.h"
#include "generate_library.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/process.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;
using namespace tolvane;
using bench::Clock;
using bench::seconds_since;

namespace {

// A folder of the music root that holds audio files, and one of its files.
fs::path first_audio_file(const fs::path& music) {
    for (const auto& e : fs::recursive_directory_iterator(music)) {
        if (e.is_regular_file() && e.path().extension() == ".mp3") {
            return e.path();
        }
    }
    fmt::print(stderr, "no audio file under {}\n", music.string());
    std::exit(1);
}

// How many files of the folder were written (created, changed or removed) between two prints.
int files_changed(const std::vector<std::pair<std::string, std::string>>& before,
                  const std::vector<std::pair<std::string, std::string>>& after) {
    std::map<std::string, std::string> was(before.begin(), before.end());
    int changed = 0;
    for (const auto& [name, print] : after) {
        const auto it = was.find(name);
        changed += it == was.end() || it->second != print;
        if (it != was.end()) {
            was.erase(it);
        }
    }
    return changed + static_cast<int>(was.size());
}

} // namespace

int main() {
    // A library of its own: the run adds a track to it and takes it away again.
    const auto lib = bench::generate_library(
        fs::temp_directory_path() / "tolvane-bench-undo-library", bench::LibraryShape{});
    const fs::path base = fs::temp_directory_path() / "tolvane-bench-undo";
    fs::remove_all(base);
    const fs::path subcrates = base / "_Serato_" / "Subcrates";
    const fs::path app = base / "appdata" / "Tolvane Pro";
    fs::create_directories(subcrates);
    fs::create_directories(app);
    platform::set_env("APPDATA", paths::from_fs(base / "appdata"));
    nlohmann::ordered_json cfg;
    cfg["roots"] =
        nlohmann::ordered_json::array({{{"path", paths::from_fs(lib.music)}, {"as_crate", false}}});
    cfg["serato_subcrates"] = paths::from_fs(subcrates);
    platform::write_file_in_place(app / "config.json", cfg.dump(2));

    const std::string exe =
        paths::from_fs(paths::to_fs(platform::self_exe_path()).parent_path() / "tolvane");
    auto run = [&](const char* command) {
        const auto start = Clock::now();
        const auto r = platform::run_process(exe, {command}, std::chrono::minutes(10));
        const double s = seconds_since(start);
        if (r.exit_code != 0) {
            fmt::print(stderr, "{} failed: {}{}\n", command, r.out, r.err);
            std::exit(1);
        }
        return s;
    };
    run("--sync-now");
    std::size_t crates = 0;
    for (const auto& e : fs::directory_iterator(subcrates)) {
        crates += e.path().extension() == ".crate";
    }
    // One more track in one folder changes exactly one crate.
    const fs::path track = first_audio_file(lib.music);
    const fs::path extra = track.parent_path() / "bench-undo-extra.mp3";
    fs::remove(extra);
    fmt::print("library: {} files, {} crates; the change: one track more in {}\n", lib.files,
               crates, track.parent_path().string());

    constexpr int kRounds = 5;
    double best_sync = 1e9, best_undo = 1e9;
    int written = 0;
    // The first round warms the cache; every round runs both.
    for (int round = 0; round <= kRounds; ++round) {
        const double sync_s = run("--sync-now");
        fs::copy_file(track, extra);
        run("--sync-now");
        const auto before = bench::fingerprint(subcrates);
        const double undo_s = run("--undo");
        written = files_changed(before, bench::fingerprint(subcrates));
        fs::remove(extra);
        if (round > 0) {
            best_sync = std::min(best_sync, sync_s);
            best_undo = std::min(best_undo, undo_s);
        }
    }
    fmt::print("unchanged sync:        {:.3f} s (best of {})\n", best_sync, kRounds);
    fmt::print("one-crate undo:        {:.3f} s (best of {}), {} crate file(s) written\n",
               best_undo, kRounds, written);
    fmt::print("ratio undo/unchanged sync: {:.2f} (target at most 2)\n", best_undo / best_sync);
    return 0;
}
