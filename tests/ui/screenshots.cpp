// Renders what a DJ sees into PNG files (make screenshots): the main window on each tab, question
// dialogs and the tray menu. Run on a real X server with a tray (with_tray.sh).
#include "ui_fixture.h"

#include "ui/tray_icon.h"

#include <QDir>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <cstdlib>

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

TEST(Screenshots, DecisionDialogs) {
    testing::WindowFixture f;
    f.window->show_window();
    const auto serato = std::make_shared<Decision>(
        "serato", "Serato is running",
        "Serato DJ Pro/Lite is currently open. Writing crates while it is running can be "
        "overwritten by Serato when it saves.",
        std::vector<std::pair<std::string, std::string>>{{"wait", "Wait until Serato closes"},
                                                         {"sync", "Sync anyway"},
                                                         {"cancel", "Cancel this sync"}},
        "wait");
    const auto collision = std::make_shared<Decision>(
        "collision", "Crate name collision",
        "Two folders produce crate names that differ only by case:\n\n  House  (12 tracks)\n  "
        "house  (3 tracks)  ->  /music/house\n\nOnly one .crate file can exist on this drive, so "
        "one must go or be renamed.",
        std::vector<std::pair<std::string, std::string>>{
            {"keep", "Keep House (12 tracks)"},
            {"skip_house", "Skip house (3 tracks)"},
            {"rename_disk_house", "Rename folder on disk"},
            {"rename_crate_house", "Rename crate only"}},
        "keep", std::pair<std::string, std::string>{"Rename folder to", "house_1"});
    f.post({DecisionRequested{serato}, DecisionRequested{collision}});
    settle();
    save(f.window->dialog_for(serato->id)->grab(), "decision_serato");
    save(f.window->dialog_for(collision->id)->grab(), "decision_collision");
    f.server->resolve(serato->id, "cancel", "");
    f.server->resolve(collision->id, "keep", "");
    f.post({DecisionTimedOut{serato->id}, DecisionTimedOut{collision->id}});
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
