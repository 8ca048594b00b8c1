// The Log and Duplicates tabs under load, in the real window on the offscreen platform: a burst
// of 10,000 log lines handled in one pump tick (drain, dispatch and the repaint that shows them),
// and a scan result of 5,000 groups rendered in the Duplicates tab. The log burst is set against
// a bare QPlainTextEdit given the same lines with the same cap.
#include "app/controller.h"
#include "app/decisions.h"
#include "app/events.h"
#include "app/shared_records.h"
#include "appdata/config.h"
#include "base/paths.h"
#include "bench_clock.h"
#include "bench_util.h"
#include "platform/env.h"
#include "ui/main_window.h"

#include <unistd.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextBlock>
#include <QTreeView>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tolvane;

namespace {

// Drives the real window with synthetic events and times how long it takes to show them. For each
// tab, main posts to the bus off the clock, then times one poll and one repaint, and checks that
// the view really holds the result. The tab under test is made current first, so that the repaint
// has it to draw. Round 0 is a warm-up whose time is dropped, though its checks still count.
constexpr int LINES = 10000;
constexpr int GROUPS = 5000;
constexpr int ROUNDS = 5;

// INFO fills three of the six places, so half of the lines are INFO and the other levels take a
// sixth each.
const char* const LEVELS[] = {"INFO", "INFO", "INFO", "WARNING", "ERROR", "CRITICAL"};

// Depends on i alone, so the bare view gets the same text as the log tab and the last line can be
// rebuilt for the check.
LogLine line(int i) {
    return {"21:07:45", LEVELS[i % 6],
            fmt::format("wrote House%%Deep%%Crate {}.crate ({} tracks) after the quiet period", i,
                        i % 300)};
}

// Builds groups of two to four tracks by arithmetic, so every run has the same data. For g = 5, t
// = 1 the crate is "Genre 6%%Artist 36", the path is "Music/Genre 6/Artist 5/Track 5 - Title
// 1.mp3" and the size is 4,000,172.
std::vector<DuplicateGroup> groups() {
    std::vector<DuplicateGroup> out;
    out.reserve(GROUPS);
    for (int g = 0; g < GROUPS; ++g) {
        DuplicateGroup group;
        group.matchers = g % 3 == 0
                             ? std::vector<std::string>{"filename", "normalized"}
                             : std::vector<std::string>{"filename", "filename_size", "normalized"};
        const int tracks = 2 + g % 3;
        for (int t = 0; t < tracks; ++t) {
            TrackRef ref;
            ref.crate = fmt::format("Genre {}%%Artist {}", (g + t) % 40, (g * 7 + t) % 900);
            ref.path = fmt::format("Music/Genre {}/Artist {}/Track {} - Title {}.mp3", (g + t) % 40,
                                   g % 900, g, t);
            // Every fourth value of g + t leaves the size unset, so tracks without a known size
            // are rendered too.
            if ((g + t) % 4 != 0) {
                ref.size = 4000000 + static_cast<std::uint64_t>((g * 31 + t * 17) % 5000000);
            }
            group.tracks.push_back(std::move(ref));
        }
        out.push_back(std::move(group));
    }
    return out;
}

// Handling an event can queue further ones, so several passes are made. It is called outside the
// timed spans, which keeps leftover work out of the next figure.
void settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
    }
}

// Needs at least one time, as the smallest element of an empty list can't be read; the rounds
// after the warm-up supply them.
double best_of(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

} // namespace

int main(int argc, char** argv) {
    // The process id keeps two benches running at once out of each other's folder.
    const fs::path appdata =
        fs::temp_directory_path() / fmt::format("tolvane-bench-tabs-appdata-{}", ::getpid());
    fs::remove_all(appdata);
    fs::create_directories(appdata / "Tolvane Pro");
    fs::create_directories(appdata / "serato" / "_Serato_" / "Subcrates");
    nlohmann::ordered_json cfg;
    cfg["roots"] = nlohmann::ordered_json::array();
    cfg["serato_subcrates"] = paths::from_fs(appdata / "serato" / "_Serato_" / "Subcrates");
    cfg["watch_new_drives"] = false;
    cfg["ui"] = {{"size", "1000x700"}};
    // The temporary stream closes at the end of this statement, so the file is complete before
    // load_config runs.
    std::ofstream(appdata / "Tolvane Pro" / "config.json") << cfg.dump(2);
    platform::set_env("APPDATA", paths::from_fs(appdata));
    bench::set_up_toolkit_runtime(appdata / "runtime");

    QApplication app(argc, argv);
    SharedRecords records(load_config(), load_state());
    EventBus bus;
    DecisionServer server(bus);
    ControllerServices services;
    services.shell_open = [](const std::string&) {};
    services.autostart_enabled = [] { return false; };
    services.set_autostart = [](bool, const std::string&) {};
    Controller controller(records, &bus, nullptr, nullptr, services);
    auto window = std::make_unique<ui::TolvaneWindow>(bus, server, controller, records);
    window->show_window();
    settle();

    // The log: one tick of the pump takes the whole burst; the repaint is what the DJ sees.
    window->tabs()->setCurrentIndex(1);
    settle();
    std::vector<double> tick, bare;
    bool capped = true;
    for (int round = 0; round <= ROUNDS; ++round) {
        // Posting happens before the clock starts; only the draining and drawing are timed.
        for (int i = 0; i < LINES; ++i) {
            bus.post(line(i));
        }
        const auto start = bench::Clock::now();
        window->poll();
        // repaint draws at once, where update would leave the paint to a later pass of the event
        // loop, outside the measured time.
        window->repaint();
        const double took = bench::seconds_since(start);
        const QPlainTextEdit* view = window->log_tab()->view();
        // The block count shows that old lines were dropped down to the cap, and the ending shows
        // that the newest line arrived: for i = 9999 it is the one with 99 tracks. One failed
        // round keeps the flag false.
        capped = capped && view->document()->blockCount() == ui::LOG_CAP &&
                 view->document()->lastBlock().text().endsWith(
                     QString::fromStdString(line(LINES - 1).message));
        if (round > 0) {
            tick.push_back(took);
        }
        settle();

        // The floor: a bare text view given the same lines with the same cap, repainted once.
        QPlainTextEdit plain;
        plain.setMaximumBlockCount(ui::LOG_CAP);
        // The same size as the real view, so both paint a like area.
        plain.resize(window->log_tab()->view()->size());
        plain.show();
        settle();
        const auto bare_start = bench::Clock::now();
        for (int i = 0; i < LINES; ++i) {
            const LogLine l = line(i);
            plain.appendPlainText(
                QString::fromStdString("[" + l.timestamp + "] " + l.level + " " + l.message));
        }
        plain.repaint();
        if (round > 0) {
            bare.push_back(bench::seconds_since(bare_start));
        }
    }

    // The duplicates: one scan's result, dispatched and rendered, tree expanded.
    window->tabs()->setCurrentIndex(3);
    settle();
    // Built once and shared by all rounds, so generating the groups is never part of a render
    // time.
    const auto scan = std::make_shared<const std::vector<DuplicateGroup>>(groups());
    std::size_t rows = 0;
    for (const auto& g : *scan) {
        // One row for the group and one for each track; 5,000 groups with 14,999 tracks make
        // 19,999 rows.
        rows += 1 + g.tracks.size();
    }
    std::vector<double> render;
    bool shown = true;
    for (int round = 0; round <= ROUNDS; ++round) {
        bus.post(DuplicatesScanned{scan});
        const auto start = bench::Clock::now();
        window->poll();
        window->repaint();
        const double took = bench::seconds_since(start);
        const QAbstractItemModel* model = window->duplicates_tab()->view()->model();
        // The last group stands for the rest: if it is expanded, the expansion reached the end of
        // the list.
        shown = shown && model->rowCount() == GROUPS &&
                window->duplicates_tab()->view()->isExpanded(model->index(GROUPS - 1, 0));
        if (round > 0) {
            render.push_back(took);
        }
        settle();
    }

    const double log_ms = best_of(tick) * 1000;
    const double bare_ms = best_of(bare) * 1000;
    const double dup_ms = best_of(render) * 1000;
    fmt::print("platform {}; best of {} rounds after one warm-up\n",
               *platform::get_env("QT_QPA_PLATFORM"), ROUNDS);
    fmt::print("log: {} lines in one pump tick: {:.1f} ms (goal <= 100 ms); the view holds {} "
               "lines: {}; bare QPlainTextEdit, same lines and cap: {:.1f} ms ({:.2f} x)\n",
               LINES, log_ms, ui::LOG_CAP, capped ? "yes" : "NO", bare_ms, log_ms / bare_ms);
    fmt::print("duplicates: {} groups ({} rows) rendered: {:.1f} ms (goal <= 300 ms); all shown "
               "and expanded: {}\n",
               GROUPS, rows, dup_ms, shown ? "yes" : "NO");

    // The window was built on the controller, bus and records, so it goes first, while they and
    // the application still exist.
    window.reset();
    controller.shutdown();
    std::error_code ec;
    // With an error code, a failed cleanup throws nothing and leaves the result as it is.
    fs::remove_all(appdata, ec);
    std::fflush(stdout);
    // Success needs both content checks and both time goals; the bare view's time is only a
    // yardstick.
    return capped && shown && log_ms <= 100 && dup_ms <= 300 ? 0 : 1;
}
