// What an unchanged `tolvane --sync-now` writes, with 20 snapshots listed: the state file (not
// rewritten when nothing changed), what it adds to the log and what it prints, against what the
// first sync of the same library wrote in the same run; the time against `find` over the music.
//   sync_writes_bench [--files N] [--folders N] [--dir D]
#include "base/paths.h"
#include "bench_util.h"
#include "engine/snapshots.h"
#include "generate_library.h"
#include "platform/files.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using namespace tolvane;

namespace {

std::uintmax_t size_of(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : size;
}

struct Written {
    std::uintmax_t state = 0;   // bytes of state.json written (0: not rewritten)
    std::uintmax_t log = 0;     // bytes added to tolvane.log
    std::uintmax_t printed = 0; // bytes on standard output and error
    std::uintmax_t total() const { return state + log + printed; }
};

} // namespace

int main(int argc, char** argv) {
    const auto [shape, library] = bench::library_arguments(argc, argv, "tolvane-bench-library");
    const auto lib = bench::generate_library(library, shape);
    const fs::path base = fs::temp_directory_path() / "tolvane-bench-writes";
    fs::remove_all(base);
    const fs::path subcrates = base / "_Serato_" / "Subcrates";
    // The audio root alone: what is measured is the crates kept, not collision warnings.
    const fs::path app = bench::set_up_appdata(base / "appdata", subcrates, lib.music_root());
    const fs::path state_file = app / "state.json";
    const fs::path log_file = app / "tolvane.log";

    const std::string exe = bench::tolvane_beside();
    const std::vector<std::string> find_args = {paths::from_fs(lib.music), "-type", "f", "-printf",
                                                "%s\n"};
    bench::run_timed("find", find_args); // warm the cache

    // The sync's time; what it wrote into `w`.
    auto run = [&](Written& w) {
        const auto log_before = size_of(log_file);
        const auto state_before =
            fs::exists(state_file) ? fs::last_write_time(state_file) : fs::file_time_type::min();
        const auto r = bench::run_or_exit(exe, {"--sync-now"}, "sync");
        w.state = fs::last_write_time(state_file) != state_before ? size_of(state_file) : 0;
        w.log = size_of(log_file) - log_before;
        w.printed = r.result.out.size() + r.result.err.size();
        return r.seconds;
    };
    Written first;
    run(first);

    // Twenty snapshots listed, as a library in use has them.
    {
        const Settings settings = load_config();
        AppState state = load_state();
        for (int s = 0; s < 20; ++s) {
            platform::write_file_in_place(subcrates / "bench-note.txt", fmt::format("note {}", s));
            snapshot_subcrates(settings, state);
        }
        save_state(state);
    }
    const auto crates_before = bench::fingerprint(subcrates);
    const auto builds_before = bench::fingerprint(app / "builds");

    double best_unchanged = 1e9, best_find = 1e9;
    Written worst;
    for (int round = 0; round < 5; ++round) {
        best_find = std::min(best_find, bench::run_timed("find", find_args).seconds);
        Written w;
        best_unchanged = std::min(best_unchanged, run(w));
        worst.state = std::max(worst.state, w.state);
        worst.log = std::max(worst.log, w.log);
        worst.printed = std::max(worst.printed, w.printed);
    }
    const bool crates_written = bench::fingerprint(subcrates) != crates_before;
    const bool snapshot = bench::fingerprint(app / "builds") != builds_before;
    fmt::print("crates: {}; state.json {:.1f} kB with 20 snapshots\n", crates_before.size() - 1,
               size_of(state_file) / 1e3);
    fmt::print("first sync wrote:     state {} B, log {} B, printed {} B\n", first.state, first.log,
               first.printed);
    fmt::print("unchanged sync wrote: state {} B, log {} B, printed {} B (the most of 5 runs)\n",
               worst.state, worst.log, worst.printed);
    fmt::print("ratio unchanged/first bytes written: {:.4f} (target at most 0.01)\n",
               static_cast<double>(worst.total()) / static_cast<double>(first.total()));
    fmt::print("unchanged --sync-now: {:.3f} s, find: {:.3f} s, ratio {:.2f} (best of 5)\n",
               best_unchanged, best_find, best_unchanged / best_find);
    fmt::print("state rewritten: {}; crates written: {}; snapshot taken: {} (target: no, no, no)\n",
               worst.state ? "yes" : "no", crates_written ? "yes" : "no", snapshot ? "yes" : "no");
    return worst.state || crates_written || snapshot ? 1 : 0;
}
