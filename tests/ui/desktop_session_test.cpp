// The desktop session: its event loop with and without a window, and how it ends.
#include "app/decisions.h"
#include "support/app_env.h"
#include "support/controller_fakes.h"
#include "support/fake_drives.h"
#include "support/log_capture.h"
#include "system_tray.h"
#include "ui/desktop_session.h"
#include "ui/main_window.h"
#include "ui/tray_icon.h"
#include "ui_fixture.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>

namespace tolvane {
namespace {

using testing::AppFixture;

struct SessionFixture {
    SessionFixture() {
        app.tree.write("music/A/a1.mp3", "audio");
        app.configure("  \"min_file_size\": 1,\n  \"watch_new_drives\": false");
        session = std::make_unique<ui::DesktopSession>(
            bus, load_config(), load_state(), testing::real_tray_services(processes, drives, tray));
    }
    // Runs the session; `during` runs once the loop is up. A watchdog ends a loop that would hang
    // and fails the test.
    int run(bool show_window, const ui::WindowFactory& make_window, std::function<void()> during) {
        QTimer::singleShot(0, during);
        bool watchdog = false;
        QTimer dog;
        dog.setSingleShot(true);
        QObject::connect(&dog, &QTimer::timeout, [&] {
            watchdog = true;
            QApplication::quit();
        });
        dog.start(15000);
        const int status = session->run(show_window, false, make_window);
        EXPECT_FALSE(watchdog) << "the loop did not end on its own";
        return status;
    }
    QAction* tray_action(const QString& text) const {
        for (QAction* a : tray->menu()->actions()) {
            if (a->text() == text) {
                return a;
            }
        }
        return nullptr;
    }
    static int main_windows() {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            n += qobject_cast<ui::TolvaneWindow*>(w) != nullptr;
        }
        return n;
    }

    AppFixture app;
    EventBus bus;
    testing::FakeProcesses processes;
    testing::FakeDrives drives;
    ui::TrayIcon* tray = nullptr;
    std::unique_ptr<ui::DesktopSession> session;
};

ui::TolvaneWindow* no_window(EventBus&, DecisionServer&, Controller&, SharedRecords&) {
    throw std::runtime_error("no window on this display");
}

TEST(DesktopSession, WithoutAWindowItRunsUntilTheControllerIsExiting) {
    SessionFixture f;
    testing::LogCapture log;
    bool asked_default = false;
    const int status = f.run(false, no_window, [&] {
        EXPECT_TRUE(f.bus.no_window()) << "nobody drains the bus";
        // A question asked by a worker takes its default at once instead of waiting forever.
        auto asked = std::async(std::launch::async, [&] {
            return f.session->server.ask(std::make_shared<Decision>(
                "confirm", "Delete crate?", "Delete Old.crate?",
                std::vector<std::pair<std::string, std::string>>{{"yes", "Yes"}, {"no", "No"}},
                "no"));
        });
        asked_default = asked.wait_for(std::chrono::seconds(10)) == std::future_status::ready &&
                        std::get<std::string>(asked.get()) == "no";
        // What the tray's Exit does; the loop sees it within half a second.
        f.session->controller.shutdown();
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(asked_default);
    EXPECT_TRUE(log.contains("ERROR tolvane: window could not be created; running tray-only"))
        << ::testing::PrintToString(log.lines());
    EXPECT_EQ(SessionFixture::main_windows(), 0);
}

TEST(DesktopSession, WithoutAWindowTheTrayIconRunsTheProgramUntilItsExit) {
    REQUIRE_SYSTEM_TRAY();
    SessionFixture f;
    bool icon_shown = false;
    const int status = f.run(false, no_window, [&] {
        icon_shown = f.tray != nullptr && f.tray->icon() != nullptr && f.tray->icon()->isVisible();
        ASSERT_NE(f.tray_action("Exit"), nullptr);
        f.tray_action("Exit")->trigger();
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(icon_shown);
    EXPECT_EQ(f.tray->icon(), nullptr) << "Exit removed the icon";
}

TEST(DesktopSession, TheTraysExitEndsTheLoopAndNoWindowStaysBehind) {
    REQUIRE_SYSTEM_TRAY();
    SessionFixture f;
    bool window_shown = false;
    const int status = f.run(true, {}, [&] {
        // The window comes forward at its first drain of the bus.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<ui::TolvaneWindow*>(w)) {
                window_shown = QTest::qWaitFor([window] { return window->isVisible(); }, 5000);
            }
        }
        ASSERT_NE(f.tray_action("Exit"), nullptr);
        f.tray_action("Exit")->trigger();
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(window_shown);
    EXPECT_EQ(SessionFixture::main_windows(), 0);
    // The window's preferences were kept as its own Exit keeps them.
    EXPECT_TRUE(load_config().contains("ui"));
}

} // namespace
} // namespace tolvane
