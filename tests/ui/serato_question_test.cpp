// The Serato question as the desktop asks it: through the real controller, its decision server
// and the window's dialogs, with Serato's process faked.
#include "support/log_capture.h"
#include "ui_fixture.h"

#include <QFrame>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace tolvane {
namespace {

using testing::open_questions;
using testing::WindowFixture;
using testing::WindowOptions;

// A window over a controller that asks through the window's dialogs, as on the desktop.
WindowOptions asking_user(double timeout = 0) {
    WindowOptions options;
    options.timeout = timeout;
    options.asks_user = true;
    return options;
}

bool written(WindowFixture& f, const std::string& crate) {
    return f.app.tree.exists("serato/_Serato_/Subcrates/" + crate);
}

// Sync now (menu and Ctrl+S), Apply now and Clean rebuild ask before they write while Serato
// runs, on a worker: the window stays responsive and shows the question.
TEST(WindowSerato, EveryWriteFromTheWindowAsksFirst) {
    struct Case {
        const char* name;
        std::function<void(WindowFixture&)> command;
        bool clean;
    };
    const std::vector<Case> cases = {
        {"Sync now", [](WindowFixture& f) { f.window->on_sync_now(); }, false},
        {"Ctrl+S",
         [](WindowFixture& f) {
             f.window->show();
             f.window->activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(f.window.get()));
             QTest::keyClick(f.window.get(), Qt::Key_S, Qt::ControlModifier);
         },
         false},
        {"Apply now",
         [](WindowFixture& f) {
             f.window->on_test();
             ASSERT_TRUE(
                 f.spin_until([&] { return !f.window->sync_tab()->preview_banner()->isHidden(); }));
             QTest::mouseClick(f.window->sync_tab()->apply_button(), Qt::LeftButton);
         },
         false},
        {"Clean rebuild",
         [](WindowFixture& f) {
             f.window->answer_yes = true; // "Confirm clean rebuild"
             f.window->on_clean();
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f(asking_user());
        f.processes.serato = true;
        for (const std::string answer : {"cancel", "sync"}) {
            SCOPED_TRACE(answer);
            c.command(f);
            ASSERT_TRUE(
                f.spin_until([&] { return open_questions(*f.window, "serato").size() == 1; }));
            ui::DecisionDialog* dialog = open_questions(*f.window, "serato")[0];
            EXPECT_EQ(dialog->windowTitle().toStdString(), "Serato is running");
            EXPECT_EQ(dialog->decision()->message,
                      "Serato DJ Pro/Lite is currently open. Writing crates while it is running "
                      "can be overwritten by Serato when it saves.");
            EXPECT_EQ(dialog->button("cancel")->text().toStdString(), "Cancel this sync");
            QTest::qWait(200);
            EXPECT_FALSE(written(f, "A.crate")) << "nothing before the answer";
            QTest::mouseClick(dialog->button(answer), Qt::LeftButton);
            if (answer == "cancel") {
                QTest::qWait(300);
                EXPECT_FALSE(written(f, "A.crate"));
                EXPECT_TRUE(open_questions(*f.window, "").empty());
                continue;
            }
            if (c.clean) {
                ASSERT_TRUE(
                    f.spin_until([&] { return open_questions(*f.window, "clean").size() == 1; }));
                QTest::mouseClick(open_questions(*f.window, "clean")[0]->button("wipe"),
                                  Qt::LeftButton);
            }
            EXPECT_TRUE(f.spin_until([&] { return written(f, "A.crate"); }));
        }
    }
}

// Watcher triggers while Serato runs, each on a thread of its own as the watcher fires them: one
// question, the triggers return at once, and the question goes when Serato closes (the sync
// then runs, once) or when the program is paused (nothing runs).
TEST(WindowSerato, TriggersShareOneQuestionThatSeratoClosingOrPauseWithdraws) {
    WindowFixture f(asking_user());
    testing::LogCapture log;
    auto trigger = [&](int count, std::atomic<int>& returned) {
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i) {
            threads.emplace_back([&] {
                f.controller->on_watcher_trigger();
                ++returned;
            });
        }
        return threads;
    };

    f.processes.serato = true;
    std::atomic<int> returned{0};
    auto first = trigger(60, returned);
    ASSERT_TRUE(f.spin_until([&] { return returned >= 59; })) << "the others joined the asker";
    ASSERT_TRUE(f.spin_until([&] { return open_questions(*f.window, "serato").size() == 1; }));
    QTest::qWait(300);
    EXPECT_EQ(open_questions(*f.window, "serato").size(), 1u);
    EXPECT_EQ(f.window->open_dialogs(), 1u);
    EXPECT_FALSE(written(f, "A.crate"));

    f.processes.serato = false;
    ASSERT_TRUE(f.spin_until([&] { return written(f, "A.crate") && returned == 60; }));
    for (auto& t : first) {
        t.join();
    }
    EXPECT_TRUE(f.spin_until([&] { return open_questions(*f.window, "").empty(); }));
    EXPECT_EQ(f.window->open_dialogs(), 0u);
    QTest::qWait(300);
    const auto done = f.tray.all();
    EXPECT_EQ(std::count(done.begin(), done.end(),
                         "Tolvane sync done: 1 created, 0 updated, 0 deleted\n1 crate updated: A"),
              1)
        << "one sync for all sixty";
    EXPECT_TRUE(log.contains("INFO tolvane: Serato question withdrawn: Serato closed"));

    f.app.tree.write("music/B/b1.mp3", "audio");
    f.processes.serato = true;
    returned = 0;
    auto second = trigger(10, returned);
    ASSERT_TRUE(f.spin_until([&] { return open_questions(*f.window, "serato").size() == 1; }));
    f.window->on_pause();
    ASSERT_TRUE(f.spin_until([&] { return open_questions(*f.window, "").empty(); }));
    ASSERT_TRUE(f.spin_until([&] { return returned == 10; }));
    for (auto& t : second) {
        t.join();
    }
    EXPECT_EQ(f.window->open_dialogs(), 0u);
    f.processes.serato = false;
    QTest::qWait(500); // several checks, had anything been queued
    EXPECT_FALSE(written(f, "B.crate"));
    EXPECT_TRUE(log.contains("INFO tolvane: Serato question withdrawn: paused"));
}

// The question times out while its "No choice was made." box is open: the box closes, then the
// dialog, and the default ("wait") queues the sync, which runs once Serato has closed.
TEST(WindowSerato, ATimeOutWithTheDismissBoxOpenClosesBoth) {
    WindowFixture f(asking_user(1.0));
    testing::LogCapture log;
    f.window->real_dismiss_box = true;
    f.processes.serato = true;
    std::thread asking([&] { f.controller->sync_now(); });
    ASSERT_TRUE(f.spin_until([&] { return open_questions(*f.window, "serato").size() == 1; }));
    QPointer<ui::DecisionDialog> dialog = open_questions(*f.window, "serato")[0];

    bool box_seen = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        box_seen = box_seen || (box != nullptr && box->text().startsWith("No choice was made."));
    });
    look.start(20);
    // Runs the box's own event loop until the time-out has closed it.
    QTest::keyClick(dialog.data(), Qt::Key_Escape);
    look.stop();
    EXPECT_TRUE(box_seen);
    EXPECT_TRUE(f.spin_until([&] { return dialog.isNull(); }));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    asking.join();
    EXPECT_TRUE(log.contains("INFO tolvane: Serato is running; sync queued until it closes"));
    EXPECT_FALSE(written(f, "A.crate"));
    f.processes.serato = false;
    EXPECT_TRUE(f.spin_until([&] { return written(f, "A.crate"); }));
}

} // namespace
} // namespace tolvane
