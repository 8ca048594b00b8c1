// What an unchanged `tolvane --sync-now` writes, with 20 snapshots listed: the state file (not
// rewritten when nothing changed), what it adds to the log and what it prints, against what the
// first sync of the same library wrote in the same run; the time against `find` over the music.
#include "base/paths.h"
#include "bench_clock.h"
#include "engine/snapshots.h"
#include "generate_library.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/process.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;
using namespace tolvane;
using bench::Clock;
using bench::seconds_since;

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

int main() {
    const auto lib = bench::generate_library(fs::temp_directory_path() / "tolvane-bench-library",
                                             bench::LibraryShape{});
    const fs::path base = fs::temp_directory_path() / "tolvane-bench-writes";
    fs::remove_all(base);
    const fs::path subcrates = base / "_Serato_" / "Subcrates";
    const fs::path app = base / "appdata" / "Tolvane Pro";
    fs::create_directories(subcrates);
    fs::create_directories(app);
    platform::set_env("APPDATA", paths::from_fs(base / "appdata"));
    // The audio root alone: what is measured is the crates kept, not collision warnings.
    nlohmann::ordered_json cfg;
    cfg["roots"] =
        nlohmann::ordered_json::array({{{"path", paths::from_fs(lib.music)}, {"as_crate", false}}});
    cfg["serato_subcrates"] = paths::from_fs(subcrates);
    platform::write_file_in_place(app / "config.json", cfg.dump(2));
    const fs::path state_file = app / "state.json";
    const fs::path log_file = app / "tolvane.log";

    const std::string exe =
        paths::from_fs(paths::to_fs(platform::self_exe_path()).parent_path() / "tolvane");
    const std::vector<std::string> find_args = {paths::from_fs(lib.music), "-type", "f", "-printf",
                                                "%s\n"};
    platform::run_process("find", find_args, std::chrono::minutes(10)); // warm the cache

    auto run = [&](Written& w) {
        const auto log_before = size_of(log_file);
        const auto state_before =
            fs::exists(state_file) ? fs::last_write_time(state_file) : fs::file_time_type::min();
        const auto r = platform::run_process(exe, {"--sync-now"}, std::chrono::minutes(10));
        if (r.exit_code != 0) {
            fmt::print(stderr, "sync failed: {}{}\n", r.out, r.err);
            std::exit(1);
        }
        w.state = fs::last_write_time(state_file) != state_before ? size_of(state_file) : 0;
        w.log = size_of(log_file) - log_before;
        w.printed = r.out.size() + r.err.size();
        return r;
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
        auto start = Clock::now();
        platform::run_process("find", find_args, std::chrono::minutes(10));
        best_find = std::min(best_find, seconds_since(start));
        Written w;
        start = Clock::now();
        run(w);
        best_unchanged = std::min(best_unchanged, seconds_since(start));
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
