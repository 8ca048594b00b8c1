// The real `tolvane --undo` of a one-crate change on the 5,000-folder library (audio root only),
// against an unchanged `tolvane --sync-now` of the same library in the same round. The undo
// reads the archive and the folder and archives the folder first, but writes only the crate
// that differs, so twice the unchanged sync is what it may cost.
//   undo_bench [--files N] [--folders N] [--dir D]
#include "bench_util.h"
#include "generate_library.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;
using namespace tolvane;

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

int main(int argc, char** argv) {
    // A library of its own: the run adds a track to it and takes it away again.
    const auto [shape, library] =
        bench::library_arguments(argc, argv, "tolvane-bench-undo-library");
    const auto lib = bench::generate_library(library, shape);
    const fs::path base = fs::temp_directory_path() / "tolvane-bench-undo";
    fs::remove_all(base);
    const fs::path subcrates = base / "_Serato_" / "Subcrates";
    bench::set_up_appdata(base / "appdata", subcrates, lib.music_root());

    const std::string exe = bench::tolvane_beside();
    auto run = [&](const char* command) {
        return bench::run_or_exit(exe, {command}, command).seconds;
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
