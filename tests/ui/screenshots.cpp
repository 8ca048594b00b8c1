// Renders what a DJ sees into PNG files (make screenshots): the main window on each tab, question
// dialogs and the tray menu. Run on a real X server with a tray (with_tray.sh).
#include "ui_fixture.h"

#include "ui/decision_dialog.h"
#include "ui/settings_tab.h"
#include "ui/tray_icon.h"

#include <QDir>
#include <QListWidget>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <cstdlib>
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
    f.window->settings_tab()->_remove_root();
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
    });
    auto open_dialog = [&]() -> ui::DecisionDialog* {
        for (auto* d : f.window->findChildren<ui::DecisionDialog*>()) {
            if (d->isVisible()) {
                return d;
            }
        }
        return nullptr;
    };
    for (const char* name : {"decision_serato", "decision_collision"}) {
        ASSERT_TRUE(f.spin_until([&] { return open_dialog() != nullptr; })) << name;
        settle();
        ui::DecisionDialog* dialog = open_dialog();
        save(dialog->grab(), name);
        dialog->choose(dialog->decision()->default_key);
        ASSERT_TRUE(f.spin_until([&] { return f.window->open_dialogs() == 0; })) << name;
    }
    asker.join();
}

TEST(Screenshots, TrayMenu) {
    if (!QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 5000)) {
        GTEST_SKIP() << "no system tray on this display";
    }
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

} // namespace
} // namespace tolvane
