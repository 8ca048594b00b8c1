// Renders what a DJ sees into PNG files (make screenshots): the main window on each tab, question
// dialogs and the tray menu. Run on a real X server with a tray (with_tray.sh).
#include "app/first_sync.h"
#include "base/paths.h"
#include "engine/serato.h"
#include "support/temp_tree.h"
#include "system_tray.h"
#include "ui/decision_dialog.h"
#include "ui/settings_tab.h"
#include "ui/setup_wizard.h"
#include "ui/tray_icon.h"
#include "ui_fixture.h"

#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QToolTip>
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <optional>
#include <thread>

namespace tolvane {
namespace {

QString out_dir() {
    const char* dir = std::getenv("TOLVANE_SCREENSHOTS");
    return dir != nullptr ? QString(dir) : QString("screenshots");
}

void save(const QPixmap& pixmap, const QString& name) {
    QDir().mkpath(out_dir());
    const QString path = out_dir() + "/" + name + ".png";
    ASSERT_TRUE(pixmap.save(path)) << path.toStdString();
    std::cout << "wrote " << path.toStdString() << "\n";
}

void settle() {
    QTest::qWait(300);
}

TEST(Screenshots, MainWindowOnEachTab) {
    testing::WindowFixture f(R"(  "ui": {"size": "900x600"})");
    f.post({StatusChanged{"watcher", "Watcher: on"},
            SyncFinished{"/home/dj/.config/Tolvane Pro/builds/0003/Subcrates.zip", ""}});
    f.window->show_window();
    settle();
    const char* names[] = {"main_sync", "main_log", "main_settings", "main_duplicates"};
    for (int i = 0; i < 4; ++i) {
        f.window->tabs()->setCurrentIndex(i);
        settle();
        save(f.window->grab(), names[i]);
    }
}

// The main window after a real sync of a small library (docs/main_window_windows.png is this
// one from the Windows build): the crates, the outcome and the backup's path are the real ones.
TEST(Screenshots, MainWindowAfterASyncOfALibrary) {
    testing::WindowFixture f(R"(  "ui": {"size": "900x600"})");
    for (const char* file :
         {"House/Deep/Warm Up.mp3", "House/Deep/Late Night.mp3", "House/Jackin/Box.mp3",
          "Techno/Detroit/Strings.mp3", "Techno/Detroit/Pulse.mp3", "Techno/Berlin/Dub.mp3",
          "Disco Edits/Edit One.mp3", "Disco Edits/Edit Two.mp3", "Sets/Friday/Opener.mp3"}) {
        f.app.tree.write(std::string("music/") + file, "audio");
    }
    f.window->show_window();
    f.window->on_sync_now();
    ASSERT_TRUE(f.spin_until([&] {
        for (const QLabel* label : f.window->findChildren<QLabel*>()) {
            if (label->isVisible() && label->text().startsWith("Backup")) {
                return true;
            }
        }
        return false;
    })) << "the sync did not finish";
    settle();
    save(f.window->grab(), "main_after_sync");
}

// The Log tab with a line of each level, and the Duplicates tab after a scan.
TEST(Screenshots, LogAndDuplicatesTabs) {
    testing::WindowFixture f(R"(  "ui": {"size": "900x600"})");
    f.post({
        LogLine{"21:07:41", "INFO", "Tolvane running"},
        LogLine{"21:07:41", "INFO", "watching /home/dj/Music"},
        LogLine{"21:07:56", "INFO", "changes detected; auto-sync triggered"},
        LogLine{"21:07:56", "INFO", "Serato is running; sync queued until it closes"},
        LogLine{"21:09:12", "INFO", "Serato closed; applying queued sync"},
        LogLine{"21:09:13", "INFO",
                "snapshot saved as build 4: /home/dj/.config/Tolvane Pro/"
                "builds/0004/Subcrates.zip"},
        LogLine{"21:09:13", "INFO", "crate updated: House%%Deep.crate (42 tracks)"},
        LogLine{"21:09:13", "WARNING",
                "a music folder is missing: 2 stale crate(s) kept: "
                "USB%%Old.crate, USB%%Warmup.crate"},
        LogLine{"21:09:14", "ERROR", "crate failed: Techno.crate: Permission denied"},
        LogLine{"21:09:14", "CRITICAL", "state not saved: No space left on device"},
        LogLine{"21:09:20", "INFO", "settings saved"},
    });

    // What a scan of a DJ's crates answers (the real scan's paths here would lie under the
    // test's temporary folder).
    auto track = [](const char* crate, const char* path, std::optional<std::uint64_t> size) {
        return TrackRef{crate, path, size};
    };
    const std::vector<DuplicateGroup> groups = {
        {{"filename", "filename_size", "normalized"},
         {track("House%%Deep", "Music/House/Deep/Night Drive.mp3", 9412876),
          track("Warmup", "Music/Warmup/Night Drive.mp3", 7310042),
          track("Techno", "Music/House/Deep/Night Drive.mp3", 9412876)}},
        {{"normalized"},
         {track("House%%Deep", "Music/House/Deep/Afterglow (1).mp3", 8120331),
          track("Warmup", "Music/House/Afterglow.mp3", 8120412)}},
        {{"filename", "normalized"},
         {track("Techno", "Music/Techno/Pulse.mp3", std::nullopt),
          track("USB%%Sets", "F:/Sets/Pulse.mp3", std::nullopt)}},
    };
    f.post({DuplicatesScanned{std::make_shared<const std::vector<DuplicateGroup>>(groups)}});

    f.window->show_window();
    f.window->tabs()->setCurrentIndex(1);
    settle();
    save(f.window->grab(), "log_lines");

    f.window->tabs()->setCurrentIndex(3);
    settle();
    save(f.window->grab(), "duplicates_scan");

    // The tracks removed from Tolvane's crates, which the syncs leave out until restored.
    const std::vector<RemovedTrack> removed = {
        {"House%%Deep.crate", "Music/House/Deep/Night Drive (1).mp3"},
        {"Warmup.crate", "Music/Warmup/Night Drive.mp3"},
        {"Warmup.crate", "Music/House/Afterglow.mp3"},
    };
    f.window->duplicates_tab()->show_removed_button()->setChecked(true);
    f.post({RemovedTracksChanged{std::make_shared<const std::vector<RemovedTrack>>(removed)}});
    settle();
    save(f.window->grab(), "duplicates_removed");
}

// A plan as a DJ's library gives it: crates to create, update, keep and delete, with a warning.
PlanReady sample_plan(const std::string& source) {
    PlanReport report;
    report.create = {{"Afro House.crate", 42}, {"Afro House%%Vocals.crate", 17}};
    report.update = {{"Disco Edits.crate", 88}, {"Techno.crate", 130}};
    report.skip = {{"Ambient.crate", 23},
                   {"Deep House.crate", 64},
                   {"Old School.crate", 51},
                   {"Sets%%Friday.crate", 35},
                   {"Warm Up.crate", 19}};
    report.delete_ = {"Trance 2019.crate"};
    report.removed_left_out = {{"Deep House.crate", 2}};
    CratePlan plan;
    for (const auto* list : {&report.create, &report.update, &report.skip}) {
        for (const auto& [file, count] : *list) {
            plan[file.substr(0, file.size() - 6)] = std::vector<std::string>(count);
        }
    }
    Warnings warnings = {"Techno.crate kept the name of the larger folder; techno was renamed"};
    return PlanReady{std::make_shared<const CratePlan>(std::move(plan)),
                     std::make_shared<const PlanReport>(std::move(report)),
                     std::make_shared<const Warnings>(std::move(warnings)), source};
}

TEST(Screenshots, SyncTabDuringAPreviewAndASync) {
    testing::WindowFixture f(R"(  "ui": {"size": "900x600"})");
    f.window->show_window();
    f.post({sample_plan("preview")});
    settle();
    save(f.window->grab(), "sync_preview");
    f.post({SyncStarted{9}, sample_plan("sync"),
            CrateStatus{"Afro House.crate", "create", 42, 1, 9, ""},
            CrateStatus{"Afro House%%Vocals.crate", "create", 17, 2, 9, ""},
            CrateStatus{"Disco Edits.crate", "update", 88, 3, 9, ""},
            CrateStatus{"Techno.crate", "error", 130, 4, 9, "Permission denied"},
            CrateStatus{"Ambient.crate", "skip", 23, 5, 9, ""},
            CrateStatus{"Trance 2019.crate", "delete", 0, 6, 9, ""}});
    settle();
    save(f.window->grab(), "sync_running");
}

TEST(Screenshots, SettingsTab) {
    testing::WindowFixture f(R"(  "ui": {"size": "900x800", "tab": 2})");
    f.window->show_window();
    settle();
    save(f.window->grab(), "settings");
    // The music folders emptied: the list says what to do.
    auto* roots = f.window->settings_tab()->roots();
    roots->setCurrentRow(0);
    f.window->settings_tab()->remove_root();
    settle();
    save(f.window->grab(), "settings_no_folders");
}

// The questions come from the real decider on a worker thread, so the dialogs show the
// program's own texts.
TEST(Screenshots, DecisionDialogs) {
    testing::WindowFixture f(R"(  "collision_default": "ask")");
    f.window->show_window();
    UiDecider decider(*f.server, *f.records);
    CollisionRecord collision;
    collision.winner = "House";
    collision.winner_tracks = 12;
    collision.losers.push_back({"house", 3, std::string("/music/house")});
    std::thread asker([&] {
        decider.serato_running();
        decider.resolve_collision(collision);
        decider.begin_sync();
        decider.confirm_delete("House%%Deep.crate"); // its folder is gone: "Yes to all"
    });
    auto open_dialog = [&]() -> ui::DecisionDialog* {
        for (auto* d : f.window->findChildren<ui::DecisionDialog*>()) {
            if (d->isVisible()) {
                return d;
            }
        }
        return nullptr;
    };
    for (const char* name : {"decision_serato", "decision_collision", "decision_delete"}) {
        ASSERT_TRUE(f.spin_until([&] { return open_dialog() != nullptr; })) << name;
        settle();
        ui::DecisionDialog* dialog = open_dialog();
        save(dialog->grab(), name);
        dialog->choose(dialog->decision()->default_key);
        ASSERT_TRUE(f.spin_until([&] { return f.window->open_dialogs() == 0; })) << name;
    }
    asker.join();
}

// The first start: each step of the setup wizard with a DJ's choices, and the question after it.
TEST(Screenshots, SetupWizardSteps) {
    std::deque<QString> chosen = {"D:\\Music", "E:\\DJ Sets"};
    ui::SetupWizard::Services services;
    services.choose_folder = [&](QWidget*, const QString&, const QString&) {
        std::optional<QString> answer;
        if (!chosen.empty()) {
            answer = chosen.front();
            chosen.pop_front();
        }
        return answer;
    };
    services.warn = [](QWidget*, const QString&, const QString&) {};
    {
        // A new Serato install: an empty Subcrates folder and no database yet, found as it is.
        testing::TempTree home;
        home.mkdir("Music/_Serato_/Subcrates");
        ui::SetupWizard fresh(
            detect_serato_roots(std::vector<std::string>{paths::from_fs(home.path("Music"))}),
            services);
        fresh.show();
        fresh.next();
        settle();
        save(fresh.grab(), "setup_library_new_install");
        fresh.cancel();
    }
    {
        ui::SetupWizard none(std::vector<std::string>{}, services);
        none.show();
        none.next();
        settle();
        save(none.grab(), "setup_library_none");
        none.cancel();
    }
    ui::SetupWizard wizard(std::vector<std::string>{"C:\\Users\\dj\\Music\\_Serato_\\Subcrates",
                                                    "E:\\_Serato_\\Subcrates"},
                           services);
    wizard.show();
    const char* names[] = {"setup_mode", "setup_library", "setup_folders", "setup_options",
                           "setup_summary"};
    for (int step = 0; step < 5; ++step) {
        if (step == 2) {
            // The sets folder mirrored as one crate: the line under the list says so, and the
            // summary names it.
            wizard.add_folder();
            wizard.add_folder();
            wizard.folder_list()->setCurrentRow(1);
            wizard.toggle_as_crate();
        }
        settle();
        save(wizard.grab(), names[step]);
        if (step < 4) {
            wizard.next();
        }
    }
    wizard.cancel();

    QMessageBox question(QMessageBox::Question, FIRST_SYNC_TITLE,
                         QString::fromStdString(first_sync_question(5)),
                         QMessageBox::Yes | QMessageBox::No);
    question.setDefaultButton(QMessageBox::Yes);
    question.show();
    settle();
    save(question.grab(), "setup_first_sync");
}

// The notification once setup is done, as the toolkit shows it beside the tray icon (without a
// desktop notification service).
TEST(Screenshots, SetupDoneNotification) {
    REQUIRE_SYSTEM_TRAY();
    testing::WindowFixture f;
    ui::TrayIcon tray(*f.controller);
    ASSERT_TRUE(tray.start());
    settle();
    FirstSyncOutcome made;
    made.crates = made.created = made.count = 12;
    made.asked = made.applied = true;
    tray.notify(
        setup_done_notice(made, paths::native.normalize("/home/dj/Music/_Serato_/Subcrates")));
    QTest::qWait(1000);
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen->geometry();
    save(screen->grabWindow(0, area.width() - 520, 0, 520, 200), "setup_done_notification");
    tray.stop();
}

TEST(Screenshots, TrayMenu) {
    REQUIRE_SYSTEM_TRAY();
    testing::WindowFixture f;
    ui::TrayIcon tray(*f.controller);
    ASSERT_TRUE(tray.start());
    settle();
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen->geometry();
    tray.menu()->popup(QPoint(area.width() - 260, 40));
    settle();
    save(tray.menu()->grab(), "tray_menu");
    // The whole top right corner: the icon in the tray with its menu open.
    save(screen->grabWindow(0, area.width() - 420, 0, 420, 320), "tray_corner");
    tray.menu()->hide();
    tray.stop();
}

// The tray's icon and tooltip in each state the controller gives it, drawn as the tray shows
// them (the system draws the real tooltip only under the pointer).
TEST(Screenshots, TrayTooltipStates) {
    testing::WindowOptions options;
    options.real_tray = true;
    testing::WindowFixture f(options);
    ui::TrayIcon& tray = *f.tray_icon;
    struct Shot {
        const char* name;
        TrayState state;
    };
    TrayState paused;
    paused.paused = true;
    TrayState syncing;
    syncing.syncing = true;
    syncing.done = 120;
    syncing.total = 400;
    TrayState waiting;
    waiting.waiting_for_serato = true;
    TrayState last;
    last.last_sync = "21:14, 3 crates changed";
    const Shot shots[] = {{"tray_tooltip_paused", paused},
                          {"tray_tooltip_syncing", syncing},
                          {"tray_tooltip_waiting", waiting},
                          {"tray_tooltip_last_sync", last}};
    for (const auto& shot : shots) {
        tray.show_state(shot.state);
        QWidget strip;
        auto* row = new QHBoxLayout(&strip);
        auto* icon = new QLabel;
        icon->setPixmap(tray.current_icon().pixmap(32, 32));
        auto* tip = new QLabel(tray.tooltip());
        tip->setPalette(QToolTip::palette());
        tip->setAutoFillBackground(true);
        tip->setFrameShape(QFrame::Box);
        tip->setMargin(4);
        row->addWidget(icon);
        row->addWidget(tip);
        strip.show();
        settle();
        save(strip.grab(), shot.name);
    }
    // The real controller's pause greys the icon.
    f.controller->pause();
    ASSERT_TRUE(f.spin_until([&] { return tray.greyed(); }));
}

} // namespace
} // namespace tolvane
