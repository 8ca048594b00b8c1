// The first start's setup with the wizard and the message boxes answered by the test: what ends
// the start, what is loaded again, and a first sync that fails.
#include "base/paths.h"
#include "support/app_env.h"
#include "support/controller_fakes.h"
#include "support/fake_drives.h"
#include "support/log_capture.h"
#include "ui/desktop_session.h"
#include "ui/first_run.h"
#include "ui/main_window.h"
#include "ui/sync_tab.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tolvane {
namespace {

using json = nlohmann::ordered_json;
using testing::AppFixture;
using testing::LogCapture;

class FirstRun : public ::testing::Test {
protected:
    FirstRun() : cfg(load_config()), state(load_state()) {}

    // What Start writes: the defaults with a library and one music folder holding two crates.
    void write_setup(const std::string& subcrates) {
        app.tree.write("music/House/a.mp3", std::string(60000, 'a'));
        app.tree.write("music/Techno/b.mp3", std::string(60000, 'b'));
        Settings chosen = default_config();
        chosen["serato_subcrates"] = subcrates;
        chosen["roots"] =
            json::array({{{"path", paths::from_fs(app.tree.path("music"))}, {"as_crate", false}}});
        save_config(chosen);
    }
    ui::FirstRunServices services(std::function<bool()> wizard) {
        return {std::move(wizard),
                [this](const QString& title, const QString& text) {
                    asked.emplace_back(title.toStdString(), text.toStdString());
                    return false;
                },
                [this](const QString& title, const QString& text) {
                    warned.emplace_back(title.toStdString(), text.toStdString());
                },
                nullptr,
                {}};
    }

    AppFixture app;
    Settings cfg;
    AppState state;
    std::vector<std::pair<std::string, std::string>> asked;
    std::vector<std::pair<std::string, std::string>> warned;
};

TEST_F(FirstRun, ASetupThatEndsWithoutSettingsEndsTheStartQuietly) {
    struct Case {
        const char* name;
        bool completed;
        const char* line;
    };
    const Case cases[] = {
        {"cancelled", false, "INFO tolvane: setup cancelled; exiting"},
        {"completed, settings still incomplete", true,
         "WARNING tolvane: setup did not configure Tolvane; exiting"},
    };
    const std::string before = app.tree.read(app.app_rel("config.json"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const auto status = ui::run_first_setup(cfg, state, services([&] { return c.completed; }));
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_TRUE(asked.empty());
        EXPECT_EQ(app.tree.read(app.app_rel("config.json")), before);
    }
}

TEST_F(FirstRun, ACompletedSetupLoadsTheRecordsAgainAndOffersTheCrates) {
    const std::string subcrates = paths::from_fs(app.tree.path("lib/_Serato_/Subcrates"));
    state["paused"] = true; // in memory only: the files are what counts after setup
    const auto status = ui::run_first_setup(cfg, state, services([&] {
                                                write_setup(subcrates);
                                                return true;
                                            }));
    EXPECT_EQ(status, std::nullopt);
    EXPECT_EQ(serato_subcrates(cfg), subcrates);
    EXPECT_EQ(roots(cfg).size(), 1u);
    EXPECT_EQ(state, default_state());
    EXPECT_EQ(asked, (decltype(asked){{"Tolvane setup", "Your music folders contain 2 crate(s) "
                                                        "ready to create.\n\nCreate them now?"}}));
    EXPECT_TRUE(warned.empty());
}

TEST_F(FirstRun, AFirstSyncThatFailsIsToldAndTheStartGoesOn) {
    // The library's place is taken by a file, so no crate can be written there.
    app.tree.write("lib/_Serato_", "not a folder");
    const std::string subcrates = paths::from_fs(app.tree.path("lib/_Serato_/Subcrates"));
    ui::FirstRunServices answers = services([&] {
        write_setup(subcrates);
        return true;
    });
    answers.ask_yes_no = [this](const QString& title, const QString& text) {
        asked.emplace_back(title.toStdString(), text.toStdString());
        return true;
    };
    LogCapture log;
    const auto status = ui::run_first_setup(cfg, state, answers);
    EXPECT_EQ(status, std::nullopt);
    EXPECT_EQ(asked.size(), 1u);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].first, "Tolvane");
    EXPECT_EQ(warned[0].second.rfind("The first sync failed: ", 0), 0u) << warned[0].second;
    EXPECT_TRUE(log.contains("ERROR tolvane: first sync failed"));
    EXPECT_EQ(serato_subcrates(load_config()), subcrates) << "the settings stay saved";
}

// Setup as the desktop runs it, then the desktop itself (the session, its controller and window,
// a tray that records its notifications): the Sync tab shows the crates the first sync made
// instead of "No plan yet", and once the icon is up the tray says what was made where and where
// the icon is.
TEST_F(FirstRun, AfterSetupTheSyncTabShowsTheFirstSyncAndTheTraySaysWhatWasMade) {
    struct Case {
        bool yes;
        std::vector<std::string> rows; // file, status text
        std::string empty_line;
        std::string made;
    };
    const std::string subcrates = paths::from_fs(app.tree.path("lib/_Serato_/Subcrates"));
    const std::string lib = paths::from_fs(app.tree.path("lib/_Serato_"));
    const Case cases[] = {
        {true, {"House.crate Created", "Techno.crate Created"}, "", "2 crates created in " + lib},
        {false,
         {},
         "No plan yet. Press Test or Sync now.",
         "Setup saved; no crates were made yet. Use Sync now when you are ready."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yes ? "yes" : "no");
        // A first start each time.
        std::filesystem::remove_all(app.tree.path("lib"));
        std::filesystem::remove(app.tree.path(app.app_rel("state.json")));
        EventBus bus;
        std::string notice;
        ui::FirstRunServices answers = services([&] {
            write_setup(subcrates);
            return true;
        });
        answers.ask_yes_no = [&](const QString&, const QString&) { return c.yes; };
        answers.bus = &bus;
        answers.setup_done = [&](const std::string& text) { notice = text; };
        ASSERT_EQ(ui::run_first_setup(cfg, state, answers), std::nullopt);
        EXPECT_EQ(notice, c.made + "\nTolvane Pro runs in the " +
                              (paths::native.windows() ? "notification area" : "system tray") +
                              "; click its icon to open the window.");

        // As the desktop's start goes on after setup.
        testing::Notifications tray;
        testing::FakeProcesses processes;
        testing::FakeDrives drives;
        ControllerServices desktop;
        desktop.make_tray = [&tray](Controller&) {
            return std::make_unique<testing::FakeTray>(tray);
        };
        desktop.processes = &processes;
        desktop.drives = &drives;
        desktop.shell_open = [](const std::string&) {};
        desktop.autostart_enabled = [] { return false; };
        desktop.set_autostart = [](bool, const std::string&) {};
        desktop.sync_at_start = false;
        desktop.start_notice = notice;
        ui::DesktopSession session(bus, cfg, state, desktop);
        ui::TolvaneWindow* window = nullptr;
        const auto make_window = [&](EventBus& b, DecisionServer& server, Controller& controller,
                                     SharedRecords& records) {
            window = new ui::TolvaneWindow(b, server, controller, records);
            return window;
        };
        std::vector<std::string> rows;
        std::string empty_line;
        std::vector<std::string> notified;
        QTimer::singleShot(0, [&] {
            // What the first sync posted is drained as the window's pump drains it.
            window->poll();
            const ui::SyncTab& tab = *window->sync_tab();
            for (int r = 0; r < tab.model().shown(); ++r) {
                const auto& row = tab.model().shown_row(r);
                rows.push_back(row.fname + " " + ui::status_text(row.status));
            }
            empty_line = tab.empty_line()->isHidden() ? "" : tab.empty_line()->text().toStdString();
            notified = tray.all();
            window->deleteLater();
        });
        EXPECT_EQ(session.run(false, false, make_window), 0);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(empty_line, c.empty_line);
        EXPECT_EQ(notified, std::vector<std::string>{notice}) << "told once, when the icon is up";
    }
}

} // namespace
} // namespace tolvane
