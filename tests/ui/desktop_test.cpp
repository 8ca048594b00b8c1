// The desktop start as a DJ meets it: the real tolvane executable under the offscreen platform.
#include "app/ipc.h"
#include "appdata/config.h"
#include "base/paths.h"
#include "engine/crates.h"
#include "platform/env.h"
#include "platform/process.h"
#include "support/app_env.h"
#include "support/background_process.h"
#include "support/fake_serato.h"
#include "support/occurrences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tolvane {
namespace {

using testing::AppFixture;
using testing::occurrences;
using testing::run_tolvane;
using testing::tolvane_exe;

// Sets (or removes) environment variables for one test, restoring them afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::vector<std::pair<std::string, std::optional<std::string>>> values) {
        for (auto& [name, value] : values) {
            saved_.emplace_back(name, platform::get_env(name));
            platform::set_env(name, value);
        }
    }
    ~ScopedEnv() {
        for (auto& [name, value] : saved_) {
            platform::set_env(name, value);
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Windows shows windows without a display server: the tests of a missing or unreachable display
// are for the other systems.
bool showing_windows_needs_a_display_server() {
    ScopedEnv none({{"DISPLAY", std::nullopt},
                    {"WAYLAND_DISPLAY", std::nullopt},
                    {"QT_QPA_PLATFORM", std::nullopt}});
    return !platform::has_graphical_session();
}

// Waits up to 10 s for `done`.
template <typename Done>
bool wait_for(Done done) {
    for (int i = 0; i < 200; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

class DesktopStart : public ::testing::Test {
protected:
    DesktopStart()
        : env_({{"QT_QPA_PLATFORM", "offscreen"},
                {"XDG_RUNTIME_DIR", app.tree.mkdir("xdg").string()}}) {
        std::filesystem::permissions(app.tree.path("xdg"), std::filesystem::perms::owner_all);
    }
    std::string log() const {
        return app.tree.exists(app.app_rel("tolvane.log"))
                   ? app.tree.read(app.app_rel("tolvane.log"))
                   : std::string();
    }
    AppFixture app;
    ScopedEnv env_;
};

TEST_F(DesktopStart, UiCheckShowsTheWindowAndEndsOnItsOwn) {
    app.configure();
    const auto started = std::chrono::steady_clock::now();
    const auto r = run_tolvane({"--ui-check"});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(r.timed_out);
    const std::string text = log();
    EXPECT_NE(text.find("Tolvane running"), std::string::npos) << text;
    EXPECT_NE(text.find("shutting down"), std::string::npos) << text;
    // Reported, not asserted: shared machines are noisy.
    std::cout << "--ui-check took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
}

TEST_F(DesktopStart, WithoutADisplayItSaysSoInOneLine) {
    if (!showing_windows_needs_a_display_server()) {
        GTEST_SKIP() << "this system shows windows without a display server";
    }
    app.configure();
    ScopedEnv no_display({{"DISPLAY", std::nullopt},
                          {"WAYLAND_DISPLAY", std::nullopt},
                          {"QT_QPA_PLATFORM", std::nullopt}});
    const auto r = run_tolvane({});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("needs a graphical session"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("command-line options work without one"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    // The command line still works in the same environment.
    EXPECT_EQ(run_tolvane({"--status"}).exit_code, 0);
}

TEST_F(DesktopStart, ADisplayThatCannotBeOpenedIsReportedNotACrash) {
    if (!showing_windows_needs_a_display_server()) {
        GTEST_SKIP() << "this system shows windows without a display server";
    }
    app.configure();
    ScopedEnv unreachable({{"DISPLAY", ":987"},
                           {"WAYLAND_DISPLAY", std::nullopt},
                           {"QT_QPA_PLATFORM", std::nullopt}});
    const auto r = run_tolvane({});
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find("Tolvane Pro: the desktop cannot open the display :987; the command-line "
                         "options work without one"),
              std::string::npos)
        << r.err;
    EXPECT_NE(log().find("the toolkit could not start"), std::string::npos) << log();
}

// The real executable, unconfigured, waits in the setup wizard (first_run_process_test.cpp
// answers it) instead of ending; nothing else of the desktop starts meanwhile.
TEST_F(DesktopStart, UnconfiguredWaitsInTheSetupWizard) {
    const auto r = platform::run_process(tolvane_exe(), {}, std::chrono::seconds(3));
    EXPECT_TRUE(r.timed_out) << "ended with " << r.exit_code << ": " << r.out << r.err;
    EXPECT_EQ(app.tree.read(app.app_rel("config.json")), to_file_text(default_config()));
    EXPECT_EQ(log().find("Tolvane starting"), std::string::npos) << log();
}

TEST_F(DesktopStart, ASecondStartSignalsTheFirstAndEnds) {
    app.configure();
    testing::BackgroundProcess first(tolvane_exe(), {});
    // The first is up once it logged its start.
    ASSERT_TRUE(wait_for([&] { return log().find("Tolvane running") != std::string::npos; }))
        << log();
    const auto r = run_tolvane({});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string text = log();
    EXPECT_NE(text.find("existing instance signalled; exiting"), std::string::npos) << text;
    // The second started nothing: one start of the controller in the whole log.
    EXPECT_EQ(text.find("Tolvane starting"), text.rfind("Tolvane starting")) << text;
    EXPECT_TRUE(first.running());
}

// What an installer does before it replaces the program: the running desktop is asked to end,
// answers, ends as after its Exit and leaves the DJ's settings and state as they were.
TEST_F(DesktopStart, AnExitRequestEndsTheRunningDesktopAndKeepsItsFiles) {
    app.configure();
    testing::BackgroundProcess running(tolvane_exe(), {});
    ASSERT_TRUE(wait_for([&] { return log().find("Tolvane running") != std::string::npos; }))
        << log();
    Settings settings_before = load_config();
    settings_before.erase("ui");
    const auto state = [&] {
        const auto rel = app.app_rel("state.json");
        return app.tree.exists(rel) ? app.tree.read(rel) : std::string("(none)");
    };
    // Its start catches up with the music (a sync, saved once): the state to keep is the one
    // that has settled, unchanged for half a second.
    std::string state_before = state();
    ASSERT_TRUE(wait_for([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::string now = state();
        return now != "(none)" && std::exchange(state_before, now) == now;
    })) << log();

    EXPECT_EQ(request_exit(std::chrono::seconds(20)), ExitOutcome::ended) << log();
    EXPECT_EQ(running.wait(std::chrono::seconds(10)), std::optional<int>(0));
    const std::string text = log();
    EXPECT_NE(text.find("asked to exit over the single-instance channel"), std::string::npos)
        << text;
    EXPECT_NE(text.find("shutting down"), std::string::npos) << text;
    // The window's own preferences are saved at any exit; nothing else changed.
    Settings settings_after = load_config();
    settings_after.erase("ui");
    EXPECT_EQ(settings_after, settings_before);
    EXPECT_EQ(state(), state_before);
    // The port is free again at once: a new start becomes the running instance.
    EXPECT_EQ(request_exit(std::chrono::seconds(1)), ExitOutcome::none_running);
}

// A question open when the desktop ends (its --ui-check window going, or an installer's exit
// request) takes its default at once: the end neither waits for an answer nor asks whether to
// apply the default.
TEST_F(DesktopStart, AQuestionOpenAtTheEndTakesItsDefaultAndHoldsNothingUp) {
    // The DJ's own House.crate, which the music's House folder would replace: the start-up sync
    // asks, and no time-out ends the question.
    app.configure("  \"min_file_size\": 1,\n  \"decision_timeout_seconds\": 0");
    app.tree.write("music/House/a.mp3", "audio");
    const std::string own = build_crate_bytes({"Mine/1.mp3"});
    app.tree.write("serato/_Serato_/Subcrates/House.crate", own);
    const std::string asked = "question \"Your own crate\" waits for an answer in the window";

    // --ui-check: its window goes 200 ms into the loop, here mostly with the question open (a
    // slow system may not get to the question that soon; the window's own tests cover the rest).
    for (int start = 0; start < 10 && occurrences(log(), asked) == 0; ++start) {
        const auto r = run_tolvane({"--ui-check"});
        ASSERT_FALSE(r.timed_out) << log();
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    if (occurrences(log(), asked) == 0) {
        std::cout << "no --ui-check got as far as the question before its window went\n";
    }
    EXPECT_EQ(app.tree.read("serato/_Serato_/Subcrates/House.crate"), own);

    // An installer's exit request while the question is open.
    const int before = occurrences(log(), asked);
    testing::BackgroundProcess running(tolvane_exe(), {});
    ASSERT_TRUE(wait_for([&] { return occurrences(log(), asked) > before; })) << log();
    EXPECT_EQ(request_exit(std::chrono::seconds(20)), ExitOutcome::ended) << log();
    EXPECT_EQ(running.wait(std::chrono::seconds(10)), std::optional<int>(0)) << log();
    EXPECT_EQ(app.tree.read("serato/_Serato_/Subcrates/House.crate"), own);
}

// Typed in a console without a command, the console twin (Windows) starts the windowed program
// and returns at once, so the console's prompt comes back while the desktop runs on.
TEST_F(DesktopStart, TheConsoleTwinHandsTheDesktopToTheWindowedProgram) {
    const auto twin = paths::to_fs(tolvane_exe()).replace_extension(".com");
    if (!std::filesystem::exists(twin)) {
        GTEST_SKIP() << "no console twin on this system: one program serves both";
    }
    app.configure();
    // Started as a console starts it, without a job that would end what it starts.
    testing::BackgroundProcess typed(paths::from_fs(twin), {});
    EXPECT_EQ(typed.wait(std::chrono::seconds(30)), std::optional<int>(0))
        << "the twin ran the desktop itself";
    ASSERT_TRUE(wait_for([&] { return log().find("Tolvane running") != std::string::npos; }))
        << log();
    EXPECT_EQ(request_exit(std::chrono::seconds(20)), ExitOutcome::ended) << log();
}

// A one-shot command typed while the desktop runs is carried out by the desktop, a real second
// tolvane talking to it: the desktop's controller pauses and stays paused (a change in the music
// folder is not synced, and the stored flag is not written back), a sync from the command line
// is the desktop's own, and each command prints what it prints in a process of its own.
TEST_F(DesktopStart, CommandsTypedWhileItRunsAreCarriedOutByIt) {
    app.configure("  \"auto_sync\": true,\n  \"debounce_seconds\": 1,\n  \"min_file_size\": 10");
    testing::BackgroundProcess desktop(tolvane_exe(), {});
    ASSERT_TRUE(wait_for([&] { return log().find("Tolvane running") != std::string::npos; }))
        << log();
    const auto carried = [&](const char* request) {
        return log().find(std::string("carrying out \"") + request + "\" for the command line") !=
               std::string::npos;
    };

    const auto paused = run_tolvane({"--pause"});
    EXPECT_EQ(paused.exit_code, 0) << paused.err;
    EXPECT_EQ(paused.out, "Tolvane paused\n");
    EXPECT_TRUE(carried("pause")) << log();
    const auto status = run_tolvane({"--status"});
    EXPECT_EQ(status.out, "Tolvane Pro status: paused\n");
    EXPECT_TRUE(carried("status")) << log();

    // A running watcher would sync this after a second of quiet; a paused desktop does not.
    app.tree.write("music/House/one.mp3", std::string(50, 'x'));
    std::this_thread::sleep_for(std::chrono::seconds(4));
    EXPECT_FALSE(app.tree.exists("serato/_Serato_/Subcrates/House.crate"));
    EXPECT_EQ(log().find("changes detected"), std::string::npos) << log();

    const auto planned = run_tolvane({"--dry-run"});
    EXPECT_EQ(planned.exit_code, 0) << planned.err;
    EXPECT_EQ(planned.out, "=== TOLVANE BOT SYNC PLAN ===\n[CREATE] House.crate (1 tracks)\n"
                           "Total crates: 1\n");
    const auto synced = run_tolvane({"--sync-now"});
    EXPECT_EQ(synced.exit_code, 0) << synced.err;
    EXPECT_TRUE(carried("sync-now")) << log();
    // The report first, then the backup and the last line, as in a process of its own.
    EXPECT_EQ(synced.out.rfind(planned.out, 0), 0u) << synced.out;
    EXPECT_NE(synced.out.find("Done. Restart Serato to see the updated crates.\n"),
              std::string::npos)
        << synced.out;
    EXPECT_TRUE(app.tree.exists("serato/_Serato_/Subcrates/House.crate"));

    // What the desktop answers from its records now, and a command line alone reads from the
    // files once it has ended: the same.
    const auto versions = run_tolvane({"--list-versions"});
    EXPECT_EQ(versions.exit_code, 0) << versions.err;
    const auto unchanged = run_tolvane({"--dry-run"});
    const auto no_such_build = run_tolvane({"--undo", "99"});
    EXPECT_EQ(no_such_build.exit_code, 2);
    EXPECT_EQ(run_tolvane({"--undo", "x9"}).out, "invalid build number: x9\n");
    const auto resumed = run_tolvane({"--resume"});
    EXPECT_EQ(resumed.out, "Tolvane resumed\n");
    EXPECT_EQ(run_tolvane({"--status"}).out, "Tolvane Pro status: running\n");
    EXPECT_EQ(request_exit(std::chrono::seconds(20)), ExitOutcome::ended) << log();
    ASSERT_TRUE(desktop.wait(std::chrono::seconds(10)).has_value());

    const std::string before_alone = log();
    EXPECT_EQ(run_tolvane({"--list-versions"}).out, versions.out);
    EXPECT_EQ(run_tolvane({"--dry-run"}).out, unchanged.out);
    const auto no_such_build_alone = run_tolvane({"--undo", "99"});
    // The log's line ends as the console's lines do ("\r\n" on Windows).
    const auto without_cr = [](std::string text) {
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    };
    EXPECT_EQ(without_cr(no_such_build_alone.out), no_such_build.out);
    EXPECT_EQ(no_such_build_alone.exit_code, 2);
    EXPECT_EQ(run_tolvane({"--status"}).out, "Tolvane Pro status: running\n");
    EXPECT_EQ(log().find("for the command line", before_alone.size()), std::string::npos)
        << "nobody else carried them out";
    const AppState state = load_state();
    EXPECT_EQ(state["manifest"], nlohmann::ordered_json::array({"House.crate"}));
    ASSERT_EQ(state["snapshots"].size(), 1u) << state.dump();
    EXPECT_NE(versions.out.find(state["snapshots"][0]["path"].get<std::string>()),
              std::string::npos)
        << versions.out;
}

// A sync asked for from the command line meets the desktop's Serato question as the desktop's
// own would: the command line says what it waits for, takes the answer (here the question's
// default after its time-out, "wait"), and the desktop syncs once Serato has closed.
TEST_F(DesktopStart, ASyncFromTheCommandLineWaitsForTheDesktopsSeratoQuestion) {
    if (!testing::NamedProcess::supported()) {
        GTEST_SKIP() << "no stand-in for a running Serato on this system";
    }
    auto serato = std::make_unique<testing::NamedProcess>();
    ASSERT_TRUE(serato->visible());
    app.configure("  \"serato_processes\": [\"" + serato->name() +
                  "\"],\n  \"decision_timeout_seconds\": 2,\n  \"min_file_size\": 10");
    app.tree.write("music/House/one.mp3", std::string(50, 'x'));
    testing::BackgroundProcess desktop(tolvane_exe(), {});
    ASSERT_TRUE(wait_for([&] { return log().find("Tolvane running") != std::string::npos; }))
        << log();

    const auto waited = run_tolvane({"--sync-now"});
    EXPECT_EQ(waited.exit_code, 2) << waited.err;
    EXPECT_EQ(waited.out, "Serato is running - the sync runs once it has closed\n");
    EXPECT_NE(waited.err.find("Tolvane Pro: waiting for an answer in the Tolvane window: "),
              std::string::npos)
        << waited.err;
    EXPECT_FALSE(app.tree.exists("serato/_Serato_/Subcrates/House.crate"));

    serato.reset();
    EXPECT_TRUE(wait_for([&] { return app.tree.exists("serato/_Serato_/Subcrates/House.crate"); }))
        << log();
    EXPECT_EQ(request_exit(std::chrono::seconds(20)), ExitOutcome::ended) << log();
}

// The desktop ends while a command waits for it (here for an answer that never comes): the
// command line does not hang, and says the command was not done.
TEST_F(DesktopStart, ACommandWhoseDesktopEndsMidRequestFails) {
    if (!testing::NamedProcess::supported()) {
        GTEST_SKIP() << "no stand-in for a running Serato on this system";
    }
    testing::NamedProcess serato;
    ASSERT_TRUE(serato.visible());
    app.configure("  \"serato_processes\": [\"" + serato.name() +
                  "\"],\n  \"decision_timeout_seconds\": 0");
    std::optional<testing::BackgroundProcess> desktop;
    desktop.emplace(tolvane_exe(), std::vector<std::string>{});
    ASSERT_TRUE(wait_for([&] { return log().find("Tolvane running") != std::string::npos; }))
        << log();

    platform::ProcessResult asked;
    std::thread command([&] { asked = run_tolvane({"--sync-now"}); });
    // The desktop has the request and waits for the DJ's answer.
    const bool asking = wait_for([&] {
        return log().find("carrying out \"sync-now\" for the command line") != std::string::npos;
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    desktop.reset(); // ends it at once, as a crash or a kill would
    command.join();
    ASSERT_TRUE(asking) << log();
    EXPECT_FALSE(asked.timed_out);
    EXPECT_EQ(asked.exit_code, 2) << asked.out << asked.err;
    EXPECT_NE(asked.err.find("Tolvane Pro: error: the running Tolvane ended before the command "
                             "was done"),
              std::string::npos)
        << asked.err;
}

// An X window of the program: its id and size.
struct XWindow {
    std::string id;
    int width = 0;
    int height = 0;
};

// The desktop on a private X server with a real tray, driven from outside with xdotool as a DJ
// drives it with the mouse. tolvane_desktop_display_tests runs these under with_tray.sh.
class DesktopOnADisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* why = std::getenv("TOLVANE_TRAY_UNAVAILABLE")) {
            GTEST_SKIP() << "no X server with a tray: " << why;
        }
        if (platform::get_env("QT_QPA_PLATFORM").value_or("") != "xcb") {
            GTEST_SKIP() << "needs an X display with a tray (run under tests/ui/with_tray.sh)";
        }
        try {
            if (xdotool({"version"}).exit_code != 0) {
                GTEST_SKIP() << "xdotool does not run";
            }
        } catch (const std::exception& e) {
            GTEST_SKIP() << "xdotool is not installed: " << e.what();
        }
        app.configure();
    }
    static platform::ProcessResult xdotool(const std::vector<std::string>& args) {
        return platform::run_process("xdotool", args, std::chrono::seconds(10));
    }
    // The program's mapped windows: its tray icon, its main window once shown, a menu open.
    static std::vector<XWindow> windows_of(unsigned long pid) {
        std::vector<XWindow> found;
        const auto ids = xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)});
        std::istringstream lines(ids.out);
        for (std::string id; std::getline(lines, id);) {
            const auto geometry = xdotool({"getwindowgeometry", id}).out;
            XWindow w{id};
            const auto at = geometry.find("Geometry: ");
            if (at != std::string::npos &&
                std::sscanf(geometry.c_str() + at + 10, "%dx%d", &w.width, &w.height) == 2) {
                found.push_back(w);
            }
        }
        return found;
    }
    // The main window is the one large enough to hold its menus and tabs.
    static int main_windows(unsigned long pid) {
        int n = 0;
        for (const auto& w : windows_of(pid)) {
            n += w.width >= 300 && w.height >= 200;
        }
        return n;
    }
    static std::optional<XWindow> tray_icon(unsigned long pid) {
        for (const auto& w : windows_of(pid)) {
            if (w.width <= 64 && w.height <= 64) {
                return w;
            }
        }
        return std::nullopt;
    }
    std::string log() const {
        return app.tree.exists(app.app_rel("tolvane.log"))
                   ? app.tree.read(app.app_rel("tolvane.log"))
                   : std::string();
    }
    AppFixture app;
};

TEST_F(DesktopOnADisplay, ASecondStartBringsTheFirstWindowForward) {
    testing::BackgroundProcess first(tolvane_exe(), {});
    ASSERT_TRUE(wait_for([&] { return tray_icon(first.id()).has_value(); }))
        << "the tray icon never showed: " << log();
    EXPECT_EQ(main_windows(first.id()), 0) << "the window starts hidden";
    const auto second = run_tolvane({});
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_TRUE(wait_for([&] { return main_windows(first.id()) == 1; }))
        << "the first instance did not show its window";
    EXPECT_TRUE(first.running());
}

TEST_F(DesktopOnADisplay, ExitInTheTrayMenuEndsTheProgramWithStatusZero) {
    testing::BackgroundProcess running(tolvane_exe(), {});
    std::optional<XWindow> icon;
    ASSERT_TRUE(wait_for([&] { return (icon = tray_icon(running.id())).has_value(); }))
        << "the tray icon never showed: " << log();
    // A right click opens the menu; Up from no selection reaches its last entry, Exit.
    ASSERT_EQ(xdotool({"mousemove", "--window", icon->id, std::to_string(icon->width / 2),
                       std::to_string(icon->height / 2), "click", "3"})
                  .exit_code,
              0);
    ASSERT_TRUE(wait_for([&] { return windows_of(running.id()).size() >= 2; }))
        << "the tray menu did not open";
    ASSERT_EQ(xdotool({"key", "Up", "Return"}).exit_code, 0);
    const auto status = running.wait(std::chrono::seconds(15));
    ASSERT_TRUE(status.has_value()) << "still running after Exit: " << log();
    EXPECT_EQ(*status, 0);
    EXPECT_NE(log().find("shutting down"), std::string::npos) << log();
}

} // namespace
} // namespace tolvane
