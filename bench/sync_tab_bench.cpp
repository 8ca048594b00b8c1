// The Sync tab with 20,000 crates, in the real window on the offscreen platform: filling the
// table from a preview, one keystroke of search over it, and one tick of the pump that handles
// a sync's 20,000 crate statuses at once (with every row in view, and sorted by a column with a
// search active, which a running sync must neither redo nor re-apply per crate). Each figure
// includes the paint that follows it.
#include "app/controller.h"
#include "app/decisions.h"
#include "app/events.h"
#include "app/shared_records.h"
#include "appdata/config.h"
#include "base/paths.h"
#include "bench_clock.h"
#include "platform/env.h"
#include "ui/main_window.h"
#include "ui/sync_tab.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tolvane;

namespace {

constexpr int CRATES = 20000;
constexpr int ROUNDS = 5;
constexpr double FILL_TARGET_MS = 250;
constexpr double KEYSTROKE_TARGET_MS = 50;
constexpr double TICK_TARGET_MS = 100;

const char* const GENRES[] = {"House",   "Techno", "Disco", "Ambient", "Drum and Bass",
                              "Hip Hop", "Jazz",   "Soul",  "Trance",  "Breaks"};

std::string crate_name(int i) {
    return fmt::format("{} {:05d}%%Side {}.crate", GENRES[i % 10], i, (i * 7) % 13);
}

// 20,000 crates across the four groups, with warnings naming a few hundred of them.
PlanReady big_plan(const std::string& source) {
    PlanReport report;
    CratePlan plan;
    for (int i = 0; i < CRATES; ++i) {
        const std::string file = crate_name(i);
        const int tracks = (i * 37) % 400;
        if (i % 20 == 0) {
            report.delete_.push_back(file);
            continue;
        }
        plan[file.substr(0, file.size() - 6)] = {};
        auto& group = i % 3 == 0 ? report.create : i % 3 == 1 ? report.update : report.skip;
        group.emplace_back(file, tracks);
    }
    Warnings warnings;
    for (int i = 1; i < CRATES; i += 41) {
        warnings.push_back(fmt::format("Kept {} beside a folder of another case", crate_name(i)));
    }
    return PlanReady{std::make_shared<const CratePlan>(std::move(plan)),
                     std::make_shared<const PlanReport>(std::move(report)),
                     std::make_shared<const Warnings>(std::move(warnings)), source};
}

double ms_of(const std::function<void()>& work) {
    const auto start = bench::Clock::now();
    work();
    QApplication::processEvents(); // the layout and paint it caused
    return bench::seconds_since(start) * 1000.0;
}

struct Figures {
    double fill = 1e9;
    double fill_sorted = 1e9;
    double keystroke = 1e9; // the slowest of the keystrokes of one round
    double tick = 1e9;
    double tick_searched = 1e9;
};

} // namespace

int main(int argc, char** argv) {
    if (!platform::get_env("QT_QPA_PLATFORM")) {
        platform::set_env("QT_QPA_PLATFORM", "offscreen");
    }
    const fs::path scratch =
        fs::temp_directory_path() /
        fmt::format("tolvane-sync-tab-bench-{}", bench::Clock::now().time_since_epoch().count());
    fs::create_directories(scratch / "runtime");
    fs::permissions(scratch / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    platform::set_env("APPDATA", paths::from_fs(scratch / "appdata"));
    if (!platform::get_env("XDG_RUNTIME_DIR")) {
        platform::set_env("XDG_RUNTIME_DIR", paths::from_fs(scratch / "runtime"));
    }
    QApplication app(argc, argv);

    save_config(default_config());
    EventBus bus;
    SharedRecords records(load_config(), load_state());
    DecisionServer server(bus, 0);
    Controller controller(records, &bus);
    ui::TolvaneWindow window(bus, server, controller, records);
    window.resize(1000, 700);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "the window was never shown\n");
        return 2;
    }
    ui::SyncTab& tab = *window.sync_tab();

    const PlanReady preview = big_plan("preview");
    const PlanReady sync = big_plan("sync");
    auto post_and_tick = [&](const Event& event) {
        bus.post(event);
        window.poll();
    };

    // The sync's plan, then every crate's status posted before one tick of the pump takes them.
    auto post_sync_statuses = [&](const char* search = "") {
        post_and_tick(sync);
        tab.search()->setText(search);
        QApplication::processEvents();
        int index = 0;
        for (const auto* group : {&sync.report->create, &sync.report->update, &sync.report->skip}) {
            for (const auto& [file, tracks] : *group) {
                ++index;
                bus.post(CrateStatus{file, index % 3 == 0 ? "skip" : "update", tracks, index,
                                     CRATES, ""});
            }
        }
        for (const auto& file : sync.report->delete_) {
            ++index;
            bus.post(CrateStatus{file, "delete", 0, index, CRATES, ""});
        }
        const auto start = bench::Clock::now();
        window.poll();
        QApplication::processEvents();
        const double ms = bench::seconds_since(start) * 1000.0;
        if (tab.caption()->text() != QString("%1 / %1 crates").arg(CRATES)) {
            std::fprintf(stderr, "the sync's last status did not arrive\n");
            std::exit(2);
        }
        return ms;
    };

    Figures best;
    for (int round = 0; round <= ROUNDS; ++round) {
        Figures f;
        tab.set_sort(std::nullopt, true);
        tab.search()->clear();
        f.fill = ms_of([&] { post_and_tick(preview); });

        f.keystroke = 0;
        for (const auto key : {Qt::Key_H, Qt::Key_O, Qt::Key_U, Qt::Key_Backspace, Qt::Key_S}) {
            f.keystroke = std::max(f.keystroke, ms_of([&] { QTest::keyClick(tab.search(), key); }));
        }
        tab.search()->clear();

        tab.set_sort(std::string("tracks"), false);
        f.fill_sorted = ms_of([&] { post_and_tick(preview); });

        // A sync with every row in view, then one sorted by tracks with a search showing a tenth
        // of its rows.
        tab.set_sort(std::nullopt, true);
        f.tick = post_sync_statuses();
        tab.set_sort(std::string("tracks"), false);
        f.tick_searched = post_sync_statuses("house");
        if (round == 0) {
            continue; // warm-up
        }
        best.fill = std::min(best.fill, f.fill);
        best.fill_sorted = std::min(best.fill_sorted, f.fill_sorted);
        best.keystroke = std::min(best.keystroke, f.keystroke);
        best.tick = std::min(best.tick, f.tick);
        best.tick_searched = std::min(best.tick_searched, f.tick_searched);
    }
    window.hide();
    std::error_code ec;
    fs::remove_all(scratch, ec);

    const double fill = std::max(best.fill, best.fill_sorted);
    std::printf("sync tab, %d crates (best of %d rounds)\n", CRATES, ROUNDS);
    std::printf(
        "  fill from a preview:         %7.1f ms  (sorted by tracks: %.1f ms)  target %.0f\n",
        best.fill, best.fill_sorted, FILL_TARGET_MS);
    std::printf("  one search keystroke:        %7.1f ms  (slowest of five)  target %.0f\n",
                best.keystroke, KEYSTROKE_TARGET_MS);
    std::printf("  pump tick, %d statuses:  %7.1f ms  (sorted, searched: %.1f ms)  target %.0f\n",
                CRATES, best.tick, best.tick_searched, TICK_TARGET_MS);
    const bool ok = fill <= FILL_TARGET_MS && best.keystroke <= KEYSTROKE_TARGET_MS &&
                    std::max(best.tick, best.tick_searched) <= TICK_TARGET_MS;
    std::printf("%s\n", ok ? "within targets" : "OVER TARGET");
    return ok ? 0 : 1;
}
