// A desktop left running: the real controller watching the library (100,000 files in 5,000
// folders, synced once before) with the desktop's event bus, crate reports, log outlet and
// decider, then one track added to or removed from one folder at a time, the watcher noticing it
// and starting a one-crate sync after its quiet time, a hundred times. The window is played by
// the main thread, which drains the bus as the window does.
// Prints the peak resident memory of the first of those syncs, the resident memory after the
// last, their ratio, and the bytes the log file grew by per sync.
//   long_run_bench [--files N] [--folders N] [--dir D] [--syncs N] [--overlap 1]
// A quick run: --files 10000 --folders 500 --syncs 20. With --overlap 1, Sync now is asked for
// (as from the tray) while each of those syncs runs, so a second sync waits for its turn meanwhile
// and runs after it.
#include "app/controller.h"
#include "app/decisions.h"
#include "app/events.h"
#include "base/paths.h"
#include "bench_clock.h"
#include "engine/sync/run.h"
#include "generate_library.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/resources.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace tolvane;
using namespace std::chrono_literals;
using bench::Clock;
using bench::seconds_since;

namespace {

class NoDrives final : public platform::DriveSource {
public:
    std::vector<std::string> logical_drives() override { return {}; }
    int drive_type(const std::string&) override { return 0; }
    std::string root_path(const std::string&) override { return ""; }
};

std::uintmax_t size_or_zero(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : size;
}

// The log file's growth, across a roll-over (the file written becomes tolvane.log.1).
class LogGrowth {
public:
    explicit LogGrowth(fs::path log) : log_(std::move(log)), last_(size_or_zero(log_)) {}
    void update() {
        const std::uintmax_t now = size_or_zero(log_);
        if (now >= last_) {
            grown_ += now - last_;
        } else {
            grown_ += size_or_zero(log_.string() + ".1") - last_ + now;
        }
        last_ = now;
    }
    std::uintmax_t grown() const { return grown_; }

private:
    fs::path log_;
    std::uintmax_t last_;
    std::uintmax_t grown_ = 0;
};

// The library synced once, in a process of its own, so this one starts as a desktop does.
bool first_sync_elsewhere() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        try {
            const Settings cfg = load_config();
            AppState state = load_state();
            SyncRequest request;
            request.save = [](const AppState& s) { save_state(s); };
            const SyncOutcome outcome = run_sync(cfg, state, request);
            ::_exit(outcome.complete() ? 0 : 1);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "first sync failed: %s\n", e.what());
            ::_exit(1);
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The controller's events, drained every 60 ms as the window drains them; the latest plan is
// kept, as the Sync tab keeps it.
struct Window {
    EventBus bus;
    std::optional<PlanReady> shown;

    // Waits for the end of the next sync; false after `limit` without one. `planned` is called
    // once the sync's plan is shown.
    std::optional<SyncFinished> wait_for_sync_end(std::chrono::seconds limit,
                                                  const std::function<void()>& planned = nullptr) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            for (auto& event : bus.drain()) {
                if (auto* plan = std::get_if<PlanReady>(&event)) {
                    shown = std::move(*plan);
                    if (planned) {
                        planned();
                    }
                } else if (auto* end = std::get_if<SyncFinished>(&event)) {
                    return std::move(*end);
                }
            }
            std::this_thread::sleep_for(60ms);
        }
        return std::nullopt;
    }
};

} // namespace

int main(int argc, char** argv) {
    auto [shape, base] = bench::library_arguments(argc, argv, "tolvane-bench-long-run");
    int syncs = 100;
    bool overlap = false;
    bool dir_given = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--syncs") {
            syncs = std::max(1, std::stoi(argv[i + 1]));
        }
        if (std::string(argv[i]) == "--overlap") {
            overlap = std::string(argv[i + 1]) != "0";
        }
        dir_given = dir_given || std::string(argv[i]) == "--dir";
    }
    if (!dir_given && shape.files != bench::LibraryShape{}.files) {
        base += fmt::format("-{}", shape.files); // a quick run keeps the full library
    }
    const auto gen_start = Clock::now();
    const auto lib = bench::generate_library(base, shape);
    std::vector<fs::path> tops;
    for (const auto& e : fs::directory_iterator(lib.music)) {
        if (e.is_directory() && e.path().filename().string().front() != '_') {
            tops.push_back(e.path());
        }
    }
    std::sort(tops.begin(), tops.end());
    for (const auto& top : tops) {
        fs::remove(top / "long run track.mp3"); // what a run cut short left
    }
    fmt::print("library: {} files in {} folders under {} (ready in {:.1f} s){}\n", lib.files,
               lib.folders, base.string(), seconds_since(gen_start),
               overlap ? "; Sync now asked for during each sync" : "");

    const fs::path appdata = base.string() + "-appdata";
    fs::remove_all(appdata);
    fs::remove_all(lib.subcrates);
    fs::create_directories(appdata / "Tolvane Pro");
    fs::create_directories(lib.subcrates);
    nlohmann::ordered_json cfg;
    cfg["roots"] = lib.roots();
    cfg["serato_subcrates"] = paths::from_fs(lib.subcrates);
    cfg["debounce_seconds"] = 1;
    cfg["watch_new_drives"] = false;
    platform::write_file_in_place(appdata / "Tolvane Pro" / "config.json", cfg.dump(2));
    platform::set_env("APPDATA", paths::from_fs(appdata));
    const auto first_start = Clock::now();
    if (!first_sync_elsewhere()) {
        fmt::print(stderr, "the library's first sync failed\n");
        return 1;
    }
    fmt::print("first sync of the library (another process): {:.1f} s\n",
               seconds_since(first_start));

    Window window;
    // The log file and the bus, as the desktop writes them.
    logging::ensure_audit_logging();
    logging::attach_outlet(std::make_shared<BusLogHandler>(window.bus));
    SharedRecords records(load_config(), load_state());
    // Nobody answers: every question takes its default at once, as without a window.
    DecisionServer server(window.bus);
    server.set_no_window();
    UiDecider decider(server, records);
    BusObserver crates(window.bus);
    NoDrives no_drives;
    ControllerServices services;
    services.drives = &no_drives;
    services.shell_open = [](const std::string&) {};
    services.autostart_enabled = [] { return false; };
    services.set_autostart = [](bool, const std::string&) {};
    services.sync_at_start = false;
    auto controller =
        std::make_unique<Controller>(records, &window.bus, &decider, &crates, std::move(services));
    controller->start();
    controller->settle_watch();
    window.wait_for_sync_end(1s); // what the start posted
    const double idle_mb = platform::resident_memory_bytes() / 1e6;
    LogGrowth log(paths::to_fs(log_path()));

    bool failed = false;
    double first_peak_mb = 0;
    double after_mb = 0;
    double slowest = 0;
    double total_s = 0;
    const fs::path track_folder = tops.at(tops.size() / 2);
    for (int i = 0; i < syncs; ++i) {
        // One crate changes: the track comes and goes in turn.
        const fs::path track = track_folder / "long run track.mp3";
        if (i % 2 == 0) {
            std::FILE* f = std::fopen(track.c_str(), "wb");
            std::fseek(f, 200000, SEEK_SET);
            std::fputc(0, f);
            std::fclose(f);
        } else {
            fs::remove(track);
        }
        const auto start = Clock::now();
        const auto end = window.wait_for_sync_end(
            120s, overlap ? std::function<void()>([&] { controller->sync_now(); }) : nullptr);
        const double took = seconds_since(start);
        if (!end || !end->error.empty()) {
            fmt::print(stderr, "sync {}: {}\n", i + 1,
                       end ? "failed: " + end->error : std::string("never started"));
            failed = true;
            break;
        }
        std::size_t changed = 0;
        if (window.shown) {
            const PlanReport& report = *window.shown->report;
            changed = report.create.size() + report.update.size() + report.delete_.size();
        }
        if (changed != 1) {
            fmt::print(stderr, "sync {} changed {} crates, not one\n", i + 1, changed);
            failed = true;
        }
        if (overlap) {
            const auto again = window.wait_for_sync_end(120s);
            if (!again || !again->error.empty()) {
                fmt::print(stderr, "sync {}: the Sync now asked for meanwhile {}\n", i + 1,
                           again ? "failed: " + again->error : std::string("never ran"));
                failed = true;
                break;
            }
        }
        // What the process holds between two syncs, once the sync's worker has let go.
        std::this_thread::sleep_for(300ms);
        log.update();
        slowest = std::max(slowest, took);
        total_s += took;
        after_mb = platform::resident_memory_bytes() / 1e6;
        if (i == 0) {
            // The system's high-water mark lags the pages counted now by a little.
            first_peak_mb = std::max(platform::peak_memory_bytes() / 1e6, after_mb);
        }
        if ((i + 1) % 10 == 0 || i == 0) {
            fmt::print("after sync {:3}: RSS {:7.1f} MB, log {:9} bytes so far\n", i + 1, after_mb,
                       log.grown());
        }
    }
    controller.reset();
    fs::remove(track_folder / "long run track.mp3");
    if (failed) {
        return 1;
    }
    const double ratio = after_mb / first_peak_mb;
    fmt::print("RSS idle before the syncs:      {:7.1f} MB\n", idle_mb);
    fmt::print("peak RSS of the first sync:     {:7.1f} MB\n", first_peak_mb);
    fmt::print("RSS after {} syncs:            {:7.1f} MB\n", syncs, after_mb);
    fmt::print("ratio after/first peak: {:.2f} (target at most 1.5)\n", ratio);
    fmt::print("log bytes per sync: {} ({} bytes over {} syncs)\n", log.grown() / syncs,
               log.grown(), syncs);
    fmt::print("sync time from the change: mean {:.2f} s, slowest {:.2f} s (quiet time 1 s)\n",
               total_s / syncs, slowest);
    return ratio > 1.5 ? 1 : 0;
}
