// A one-crate sync that the watcher starts in the real desktop (session, controller, window and
// tray icon on the offscreen platform), on a 100,000-file library in 5,000 folders (its audio
// root), against the command line's `tolvane --sync-now` of the same change and `find -type f
// -printf '%s\n'` over the same tree, all three in every round. Each round adds one track to a
// folder without subfolders: exactly one crate changes. The desktop's time runs from the
// watcher's trigger (after the quiet time) to the sync's notification; beside it the time until
// the window has taken the sync's last event, and the processor time of the whole process and of
// the UI thread meanwhile. The command line runs with an application folder and a Subcrates
// folder of its own, so neither program sees the other's writes.
//
// Run it where no other desktop listens on the single-instance port (the command line would hand
// its sync over): `unshare --net --pid --fork --mount-proc sh -c 'ip link set lo up; ...'`.
#include "app/events.h"
#include "appdata/config.h"
#include "appdata/logging.h"
#include "base/paths.h"
#include "bench_clock.h"
#include "bench_util.h"
#include "generate_library.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/process.h"
#include "ui/desktop_session.h"
#include "ui/main_window.h"
#include "ui/tray_icon.h"

#include <sys/resource.h>

#include <QApplication>
#include <QLabel>
#include <QMetaObject>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace tolvane;
using bench::Clock;

namespace {

constexpr int WARM_UP = 1;
constexpr int ROUNDS = 7;
constexpr auto WAIT = std::chrono::minutes(5);

// What the bench waits for, from the threads that see it happen.
struct Marks {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Clock::time_point> triggered; // the watcher's trigger
    std::optional<Clock::time_point> notified;  // the sync's notification
    std::string notification;
    int triggers = 0;

    template <typename Ready>
    bool wait(Ready ready) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, WAIT, ready);
    }
};
Marks marks;

// Sees the controller's log line for the watcher's trigger.
class TriggerOutlet final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (std::string_view(msg.payload.data(), msg.payload.size()) ==
            "changes detected; auto-sync triggered") {
            const auto now = Clock::now();
            std::lock_guard lock(marks.mutex);
            marks.triggered = now;
            ++marks.triggers;
            marks.changed.notify_all();
        }
    }
    void flush_() override {}
};

// The real tray icon, with every notification also noted for the bench.
class NotedTray final : public Tray {
public:
    explicit NotedTray(Controller& controller) : real_(controller) {}
    bool start() override { return real_.start(); }
    void notify(const std::string& message) override {
        const auto now = Clock::now();
        real_.notify(message);
        if (message.rfind("Tolvane sync", 0) == 0) {
            std::lock_guard lock(marks.mutex);
            marks.notified = now;
            marks.notification = message;
            marks.changed.notify_all();
        }
    }
    void stop() override { real_.stop(); }
    void finish_commands() override { real_.finish_commands(); }
    void show_state(const TrayState& state) override { real_.show_state(state); }

private:
    ui::TrayIcon real_;
};

double cpu_seconds(int who) {
    rusage u{};
    ::getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs `work` on the UI thread and waits for it.
template <typename Work>
void on_ui(QObject* context, Work work) {
    QMetaObject::invokeMethod(context, work, Qt::BlockingQueuedConnection);
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Round {
    double desktop = 0; // trigger to notification
    double window = 0;  // trigger to the window having taken the sync's last event
    double cpu = 0;     // the process's processor time from trigger to window
    double ui_cpu = 0;  // the UI thread's share of it
    double cli = 0;     // the command line's --sync-now of the same change
    double find = 0;
};

// A folder of the audio root's top level without subfolders: a track added there changes its
// crate alone.
fs::path leaf_top_folder(const fs::path& music) {
    std::vector<fs::path> tops;
    for (const auto& e : fs::directory_iterator(music)) {
        if (!e.is_directory() || e.path().filename().string().front() == '_') {
            continue;
        }
        bool has_sub = false;
        for (const auto& inner : fs::directory_iterator(e.path())) {
            has_sub = has_sub || inner.is_directory();
        }
        if (!has_sub) {
            tops.push_back(e.path());
        }
    }
    std::sort(tops.begin(), tops.end());
    return tops.at(tops.size() / 2);
}

void write_config(const fs::path& appdata, const bench::GeneratedLibrary& lib,
                  const fs::path& subcrates) {
    fs::remove_all(appdata);
    fs::create_directories(appdata / "Tolvane Pro");
    fs::remove_all(subcrates);
    fs::create_directories(subcrates);
    nlohmann::ordered_json cfg;
    // The audio root alone: nothing asks a question (collisions, Sets merges) of the desktop.
    cfg["roots"] =
        nlohmann::ordered_json::array({{{"path", paths::from_fs(lib.music)}, {"as_crate", false}}});
    cfg["serato_subcrates"] = paths::from_fs(subcrates);
    cfg["watch_new_drives"] = false;
    cfg["debounce_seconds"] = 1;
    platform::write_file_in_place(appdata / "Tolvane Pro" / "config.json", cfg.dump(2));
}

} // namespace

int main(int argc, char** argv) {
    const bool shown = argc > 1 && std::string(argv[1]) == "--window";
    const fs::path base = fs::temp_directory_path() / "tolvane-bench-watcher";
    const auto lib = bench::generate_library(base, bench::LibraryShape{});
    const fs::path folder = leaf_top_folder(lib.music);
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().filename().string().rfind("bench-added-", 0) == 0) {
            fs::remove(e.path()); // left by an earlier run
        }
    }
    const fs::path desk_appdata = base / "desktop-appdata";
    const fs::path cli_appdata = base / "cli-appdata";
    write_config(desk_appdata, lib, base / "Desktop Subcrates");
    write_config(cli_appdata, lib, base / "CLI Subcrates");
    platform::set_env("APPDATA", paths::from_fs(desk_appdata));
    bench::set_up_toolkit_runtime(base / "runtime");

    const std::string exe = bench::tolvane_beside();
    const std::vector<std::string> find_args = {paths::from_fs(lib.music), "-type", "f", "-printf",
                                                "%s\n"};
    const auto cli_sync = [&] {
        const auto start = Clock::now();
        const auto r = platform::run_process(
            "env", {"APPDATA=" + paths::from_fs(cli_appdata), exe, "--sync-now"}, WAIT);
        const double took = bench::seconds_since(start);
        if (r.exit_code != 0) {
            fmt::print(stderr, "tolvane --sync-now failed ({}): {}{}\n", r.exit_code, r.out, r.err);
            std::exit(1);
        }
        return std::pair(took, r.out);
    };
    cli_sync();                                     // its first sync: every crate written
    platform::run_process("find", find_args, WAIT); // warm the cache

    int qt_argc = 1;
    char name[] = "watcher_sync_bench";
    char* qt_argv[] = {name, nullptr};
    QApplication app(qt_argc, qt_argv);
    QApplication::setQuitOnLastWindowClosed(false);
    auto* bus = new EventBus; // outlives the logging that posts to it
    logging::setup_logging(*bus);
    logging::attach_outlet(std::make_shared<TriggerOutlet>());

    ControllerServices services;
    services.make_tray = [](Controller& c) { return std::make_unique<NotedTray>(c); };
    ui::DesktopSession session(*bus, load_config(), load_state(), services);

    std::vector<Round> rounds;
    std::string failure;
    std::thread script;
    const auto make_window = [&](EventBus& b, DecisionServer& server, Controller& controller,
                                 SharedRecords& records) {
        auto* window = new ui::TolvaneWindow(b, server, controller, records);
        script = std::thread([&, window] {
            // The start-up sync writes every crate; the rounds start once it and the watching
            // have settled.
            if (!marks.wait([] { return marks.notified.has_value(); })) {
                failure = "the start-up sync did not end";
            }
            controller.settle_watch();
            std::this_thread::sleep_for(std::chrono::seconds(2));
            for (int round = 0; failure.empty() && round < WARM_UP + ROUNDS; ++round) {
                {
                    std::lock_guard lock(marks.mutex);
                    marks.triggered.reset();
                    marks.notified.reset();
                    marks.triggers = 0;
                }
                double cpu_before = 0, ui_before = 0;
                on_ui(window, [&] {
                    ui_before = cpu_seconds(RUSAGE_THREAD);
                    cpu_before = cpu_seconds(RUSAGE_SELF);
                    window->left_status()->setText("");
                });
                std::ofstream(folder / fmt::format("bench-added-{}.mp3", round), std::ios::binary)
                    << std::string(200000, 'x');
                if (!marks.wait([] { return marks.notified.has_value(); })) {
                    failure = "the watcher's sync did not end";
                    break;
                }
                // Posted after the sync's last event: once the window shows it, it has taken
                // them all.
                bus->post(StatusChanged{"sync", "bench: taken"});
                Clock::time_point taken;
                double cpu_after = 0, ui_after = 0;
                for (bool seen = false; !seen;) {
                    on_ui(window, [&] {
                        seen = window->left_status()->text() == "bench: taken";
                        if (seen) {
                            taken = Clock::now();
                            ui_after = cpu_seconds(RUSAGE_THREAD);
                            cpu_after = cpu_seconds(RUSAGE_SELF);
                        }
                    });
                    if (!seen) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                }
                Round r;
                {
                    std::lock_guard lock(marks.mutex);
                    if (marks.triggers != 1 || !marks.triggered ||
                        marks.notification.find("0 created, 1 updated, 0 deleted") ==
                            std::string::npos) {
                        failure = fmt::format("round {}: {} trigger(s), notified \"{}\"", round,
                                              marks.triggers, marks.notification);
                        break;
                    }
                    r.desktop =
                        std::chrono::duration<double>(*marks.notified - *marks.triggered).count();
                    r.window = std::chrono::duration<double>(taken - *marks.triggered).count();
                }
                // Processor time from just before the change: the watcher's own share of
                // noticing it is in, the quiet time's idling costs nothing.
                r.cpu = cpu_after - cpu_before;
                r.ui_cpu = ui_after - ui_before;
                const auto [cli_took, cli_out] = cli_sync();
                // The same one crate, nothing else.
                if (count_of(cli_out, "[UPDATE]") != 1 || count_of(cli_out, "[CREATE]") != 0 ||
                    count_of(cli_out, "[DELETE]") != 0) {
                    failure = "the command line's sync changed other than one crate:\n" +
                              cli_out.substr(0, 2000);
                    break;
                }
                r.cli = cli_took;
                const auto start = Clock::now();
                platform::run_process("find", find_args, WAIT);
                r.find = bench::seconds_since(start);
                if (round >= WARM_UP) {
                    rounds.push_back(r);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
            QMetaObject::invokeMethod(
                window, [window] { window->deleteLater(); }, Qt::QueuedConnection);
        });
        return window;
    };
    session.run(shown, false, make_window);
    script.join();
    if (!failure.empty()) {
        fmt::print(stderr, "{}\n", failure);
        return 1;
    }

    std::vector<double> desktop, window, cpu, ui_cpu, cli, find;
    for (const auto& r : rounds) {
        desktop.push_back(r.desktop);
        window.push_back(r.window);
        cpu.push_back(r.cpu);
        ui_cpu.push_back(r.ui_cpu);
        cli.push_back(r.cli);
        find.push_back(r.find);
    }
    const double f = median(find);
    fmt::print("library: {} folders, {} files (audio root only); window {}\n", lib.folders,
               lib.files, shown ? "shown" : "hidden");
    fmt::print("medians of {} rounds (each: the desktop, the command line, find):\n", ROUNDS);
    fmt::print("  desktop, watcher's trigger to notification: {:.3f} s = {:.2f} x find\n",
               median(desktop), median(desktop) / f);
    fmt::print("  desktop, trigger to the window's last event: {:.3f} s = {:.2f} x find\n",
               median(window), median(window) / f);
    fmt::print("  desktop processor time: {:.3f} s, of which the UI thread {:.3f} s\n", median(cpu),
               median(ui_cpu));
    fmt::print("  tolvane --sync-now of the same change: {:.3f} s = {:.2f} x find\n", median(cli),
               median(cli) / f);
    fmt::print("  find -type f -printf '%s\\n': {:.3f} s\n", f);
    fmt::print("ratio desktop/command line: {:.2f} (target at most 1.1)\n",
               median(desktop) / median(cli));
    for (const auto& r : rounds) {
        fmt::print("  round: desktop {:.3f} window {:.3f} cpu {:.3f} ui {:.3f} cli {:.3f} find "
                   "{:.3f}\n",
                   r.desktop, r.window, r.cpu, r.ui_cpu, r.cli, r.find);
    }
    return median(desktop) <= 1.1 * median(cli) ? 0 : 1;
}
