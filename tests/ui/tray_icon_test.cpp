#include "app/controller.h"
#include "support/app_env.h"
#include "support/controller_fakes.h"
#include "support/fake_drives.h"
#include "support/log_capture.h"
#include "system_tray.h"
#include "ui/tray_icon.h"
#include "ui_fixture.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace tolvane {
namespace {

using testing::AppFixture;

// A controller whose tray is the real icon; autostart is a flag in memory.
struct TrayFixture {
    TrayFixture() {
        app.tree.write("music/A/a1.mp3", "audio");
        app.configure("  \"watch_new_drives\": false");
        records = std::make_unique<SharedRecords>(load_config(), load_state());
        ControllerServices services = testing::real_tray_services(processes, drives, tray);
        services.autostart_enabled = [this] { return autostart.load(); };
        services.set_autostart = [this](bool on, const std::string&) { autostart = on; };
        controller = std::make_unique<Controller>(*records, &bus, nullptr, nullptr, services);
    }
    QAction* action(const QString& text) const {
        for (QAction* a : tray->menu()->actions()) {
            if (a->text() == text) {
                return a;
            }
        }
        return nullptr;
    }
    void open_menu() { emit tray->menu()->aboutToShow(); }

    AppFixture app;
    EventBus bus;
    testing::FakeProcesses processes;
    testing::FakeDrives drives;
    std::atomic<bool> autostart{false};
    std::unique_ptr<SharedRecords> records;
    ui::TrayIcon* tray = nullptr;
    std::unique_ptr<Controller> controller;
};

TEST(TrayIcon, TheImageIsAPurpleSquareWithAWhiteLetter) {
    const QImage image = ui::make_icon();
    EXPECT_EQ(image.size(), QSize(64, 64));
    EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0) << "outside the square: transparent";
    EXPECT_EQ(image.pixelColor(62, 62).alpha(), 0);
    const QRgb purple = qRgba(0x7C, 0x2D, 0xD6, 0xFF);
    EXPECT_EQ(image.pixel(32, 57), purple) << "inside, below the letter";
    EXPECT_EQ(image.pixel(54, 30), purple) << "inside, right of the letter";
    int white = 0;
    for (int y = 10; y < 55; ++y) {
        for (int x = 14; x < 50; ++x) {
            white += image.pixel(x, y) == qRgba(255, 255, 255, 255);
        }
    }
    EXPECT_GT(white, 50) << "the letter is drawn";
}

TEST(TrayIcon, WithoutATrayStartFailsAndNotifyDoesNothing) {
    // The offscreen platform never has a tray; a real display may have one.
    if (QGuiApplication::platformName() != "offscreen") {
        GTEST_SKIP() << "runs on the offscreen platform only";
    }
    TrayFixture f;
    EXPECT_FALSE(f.tray->start());
    EXPECT_EQ(f.tray->icon(), nullptr);
    f.tray->notify("Tolvane sync done");
    std::thread([&] { f.tray->notify("from a worker"); }).join();
    f.tray->stop();
    f.tray->stop();
    QApplication::processEvents();
    EXPECT_EQ(f.tray->icon(), nullptr);
}

TEST(TrayIcon, ShowsItsMenuWhoseLabelsAndChecksFollowTheController) {
    REQUIRE_SYSTEM_TRAY();
    TrayFixture f;
    f.controller->start();
    ASSERT_NE(f.tray->icon(), nullptr);
    EXPECT_TRUE(f.tray->icon()->isVisible());
    EXPECT_EQ(f.tray->icon()->toolTip().toStdString(), "Tolvane Pro - Serato crate autobot");
    std::vector<std::string> labels;
    for (QAction* a : f.tray->menu()->actions()) {
        labels.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Open Tolvane window", "Sync now", "Pause", "-",
                                                "Start with Windows", "-", "Open config",
                                                "Open log", "-", "Exit"}));
    EXPECT_EQ(f.tray->menu()->defaultAction(), f.action("Open Tolvane window"));

    // Paused: "Resume", checked; the labels are worked out when the menu opens.
    f.controller->pause();
    f.open_menu();
    ASSERT_NE(f.action("Resume"), nullptr);
    EXPECT_TRUE(f.action("Resume")->isChecked());
    f.action("Resume")->trigger(); // runs on the commands thread
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.controller->is_paused(); }, 10000));
    f.open_menu();
    ASSERT_NE(f.action("Pause"), nullptr);
    EXPECT_FALSE(f.action("Pause")->isChecked());

    EXPECT_FALSE(f.action("Start with Windows")->isChecked());
    f.action("Start with Windows")->trigger();
    EXPECT_TRUE(f.autostart);
    f.open_menu();
    EXPECT_TRUE(f.action("Start with Windows")->isChecked());

    // The icon's own click opens the window.
    while (!f.bus.drain().empty()) {
    }
    emit f.tray->icon()->activated(QSystemTrayIcon::Trigger);
    bool shown = false;
    for (const auto& e : f.bus.drain()) {
        shown = shown || std::holds_alternative<ShowWindow>(e);
    }
    EXPECT_TRUE(shown);
    // A notification from a worker thread is queued onto the UI thread, and the tray takes it.
    EXPECT_TRUE(QSystemTrayIcon::supportsMessages());
    testing::LogCapture captured;
    std::thread([&] {
        f.tray->notify("Tolvane sync done: 1 created, 0 updated, 0 deleted");
    }).join();
    QApplication::processEvents();
    EXPECT_FALSE(captured.contains("notify failed"));
}

// The tray's Pause while the question of its own Sync now is open: it takes effect at once and
// closes the question, whose answer would count for nothing. Runs without a system tray too: the
// menu is there all the same.
TEST(TrayIcon, PauseTakesEffectWhileItsSyncNowQuestionIsOpen) {
    testing::WindowOptions options;
    options.asks_user = true;
    options.real_tray = true;
    testing::WindowFixture f(options);
    testing::LogCapture log;
    f.controller->start();
    ASSERT_NE(f.tray_icon, nullptr);
    ASSERT_NE(f.tray_icon->menu(), nullptr);
    auto action = [&](const QString& text) -> QAction* {
        for (QAction* a : f.tray_icon->menu()->actions()) {
            if (a->text() == text) {
                return a;
            }
        }
        return nullptr;
    };
    f.processes.serato = true;
    action("Sync now")->trigger();
    ASSERT_TRUE(
        f.spin_until([&] { return testing::open_questions(*f.window, "serato").size() == 1; }));
    action("Pause")->trigger();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return f.controller->is_paused() && testing::open_questions(*f.window, "").empty(); },
        5000));
    EXPECT_EQ(f.window->open_dialogs(), 0u);
    EXPECT_TRUE(f.spin_until([&] { return f.window->left_status()->text() == "Tolvane paused"; }));
    EXPECT_TRUE(log.contains("INFO tolvane: Serato question withdrawn: paused"));
    f.processes.serato = false;
    QTest::qWait(500); // several checks, had the sync been queued
    EXPECT_FALSE(f.app.tree.exists("serato/_Serato_/Subcrates/A.crate"));
}

TEST(TrayIcon, ExitShutsDownAndEndsTheEventLoop) {
    REQUIRE_SYSTEM_TRAY();
    TrayFixture f;
    f.controller->start();
    ASSERT_NE(f.tray->icon(), nullptr);
    QTimer::singleShot(0, [&] { f.action("Exit")->trigger(); });
    // Ends only through the Exit's queued call; the watchdog fails the test instead of hanging.
    bool watchdog = false;
    QTimer::singleShot(10000, [&] {
        watchdog = true;
        QApplication::quit();
    });
    QApplication::exec();
    EXPECT_FALSE(watchdog);
    EXPECT_EQ(f.tray->icon(), nullptr) << "shutdown removed the icon";
}

} // namespace
} // namespace tolvane
