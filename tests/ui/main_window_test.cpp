/*
 * Drives the main window through its handlers and widgets, together with a controller, a decision
 * server and crate files in the fixture's tree. Events given to f.post are handled when it
 * returns, so their effect is checked at once; what the controller or a worker thread does comes
 * later and is waited for with f.spin_until, which keeps the event loop turning. The fixture's
 * window notes its messages in informed and its yes/no questions in asked, and answers them with
 * answer_yes, so no test stops at a message box. Questions asked by a sync do open real dialogs,
 * whose buttons the tests click.
 */
#include "app/drives.h"
#include "base/paths.h"
#include "engine/crates.h"
#include "engine/serato.h"
#include "engine/snapshots.h"
#include "ui/sync_rows.h"
#include "ui/ui_prefs.h"
#include "ui_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <thread>

namespace tolvane {
namespace {

using testing::WindowFixture;

std::string text(const QLabel* label) {
    return label->text().toStdString();
}
// The style sheet is compared as exact text; an empty one means the label keeps its own colour.
std::string colour(const QLabel* label) {
    return label->styleSheet().toStdString();
}

TEST(Window, FrameAsBuilt) {
    WindowFixture f;
    auto& w = *f.window;
    EXPECT_EQ(w.windowTitle().toStdString(), "Tolvane Pro - Serato crate autobot");
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.minimumSize(), QSize(720, 460));
    std::vector<std::string> menus;
    for (QAction* a : w.menuBar()->actions()) {
        menus.push_back(a->text().toStdString());
    }
    EXPECT_EQ(menus, (std::vector<std::string>{"&File", "&Actions", "&Help"}));
    std::vector<std::string> file;
    for (QAction* a : w.menuBar()->actions()[0]->menu()->actions()) {
        // An entry becomes "text|shortcut" and a separator "-", so one comparison covers order,
        // grouping and keys. "Exit|" is an entry without a shortcut.
        file.push_back(a->isSeparator() ? "-"
                                        : a->text().toStdString() + "|" +
                                              a->shortcut().toString().toStdString());
    }
    EXPECT_EQ(file, (std::vector<std::string>{"Test (preview)|Ctrl+T", "Sync now|Ctrl+S", "-",
                                              "Clean rebuild...|", "Restore previous version...|",
                                              "-", "Open subcrates folder|", "-", "Exit|"}));
    std::vector<std::string> tabs;
    for (int i = 0; i < w.tabs()->count(); ++i) {
        tabs.push_back(w.tabs()->tabText(i).toStdString());
    }
    // The order matters beyond looks: tests pick tabs by index (1 is Log, 3 is Duplicates), and
    // the saved "tab" preference is this index too.
    EXPECT_EQ(tabs, (std::vector<std::string>{"Sync", "Log", "Settings", "Duplicates"}));
    EXPECT_EQ(text(w.left_status()), "Tolvane running");
    EXPECT_EQ(text(w.right_status()), "Watcher: on");
    EXPECT_EQ(w.pause_button()->toolTip().toStdString(), "Pause or resume automatic syncing");
}

TEST(Window, DispatcherSetsTheStatusBar) {
    struct Case {
        const char* name;
        // In SyncFinished the first text is the backup's path and the second the failure. With
        // both empty the sync was clean and made no backup, which leaves "Watcher: on" at the
        // right.
        std::vector<Event> events;
        std::string left; // a regular expression
        std::string right;
        std::string right_colour;
    };
    // Build numbers are padded to four digits: 7 reads 0007, while 12345 is longer and stays
    // whole. The left side is a pattern because "Last sync" carries the time of the run.
    const std::vector<Case> cases = {
        {"restored", {Restored{7}}, "Restored to build 0007", "Watcher: on", ""},
        {"restored big", {Restored{12345}}, "Restored to build 12345", "Watcher: on", ""},
        {"sync failed",
         {SyncStarted{3}, SyncFinished{"", "sync failed"}},
         R"(Last sync: \d\d:\d\d:\d\d)",
         "Sync failed: sync failed",
         "color: #b22222;"},
        {"backup",
         {SyncFinished{"/b/0003/Subcrates.zip", ""}},
         R"(Last sync: \d\d:\d\d:\d\d)",
         "Backup: /b/0003/Subcrates.zip",
         "color: #666666;"},
        {"no backup keeps the right side", {SyncFinished{}}, R"(Last sync: .*)", "Watcher: on", ""},
        {"a later watcher text is not drawn in the failure's red",
         {SyncFinished{"", "sync failed"}, StatusChanged{"watcher", "Watcher: on"}},
         R"(Last sync: .*)",
         "Watcher: on",
         ""},
        {"a clean sync takes the place of a failure",
         {SyncFinished{"", "A.crate: Permission denied"}, SyncFinished{}},
         R"(Last sync: .*)",
         "Watcher: on",
         ""},
        {"paused: nothing is watched",
         {StatusChanged{"paused", ""}},
         "Tolvane paused",
         "Watcher: off",
         ""},
        {"removed duplicates",
         {StatusChanged{"sync", "Removed 2 duplicate reference(s) from crates"}},
         R"(Removed 2 duplicate reference\(s\) from crates)",
         "Watcher: on",
         ""},
        {"unknown kind ignored",
         {StatusChanged{"other", "x"}},
         "Tolvane running",
         "Watcher: on",
         ""},
    };
    for (const auto& c : cases) {
        // A new window for each case, so that no text or colour is left from the case before.
        WindowFixture f;
        f.post(c.events);
        EXPECT_TRUE(std::regex_match(text(f.window->left_status()), std::regex(c.left)))
            << c.name << ": " << text(f.window->left_status());
        EXPECT_EQ(text(f.window->right_status()), c.right) << c.name;
        EXPECT_EQ(colour(f.window->right_status()), c.right_colour) << c.name;
        // The one case that starts a sync also finishes it, so the window must not be busy after
        // any of them.
        EXPECT_FALSE(f.window->sync_active()) << c.name;
    }
}

TEST(Window, PauseLabelsFollowTheControllersEvents) {
    WindowFixture f;
    auto& w = *f.window;
    f.post({StatusChanged{"paused", ""}});
    EXPECT_EQ(w.pause_button()->text().toStdString(), "Resume");
    EXPECT_EQ(w.pause_action()->text().toStdString(), "Resume");
    EXPECT_EQ(text(w.left_status()), "Tolvane paused");
    f.post({StatusChanged{"resumed", ""}});
    EXPECT_EQ(w.pause_button()->text().toStdString(), "Pause");
    EXPECT_EQ(w.pause_action()->text().toStdString(), "Pause");
    EXPECT_EQ(text(w.left_status()), "Tolvane running");
    // A click alone changes no label: only the controller's event does.
    w.on_pause();
    // The controller is paused already, but its event has not been handled as no event loop has
    // run since the call. The button therefore still reads "Pause" on the next line.
    EXPECT_TRUE(f.controller->is_paused());
    EXPECT_EQ(w.pause_button()->text().toStdString(), "Pause");
    ASSERT_TRUE(f.spin_until([&] { return w.pause_button()->text() == "Resume"; }));
}

TEST(Window, BusyGuardRefusesCommandsDuringASync) {
    WindowFixture f;
    auto& w = *f.window;
    // No sync really runs. The window takes its busy state from the events, so SyncStarted alone
    // is enough to make it refuse commands.
    f.post({SyncStarted{2}});
    ASSERT_TRUE(w.sync_active());
    w.on_test();
    w.on_sync_now();
    w.on_clean();
    w.on_restore();
    ASSERT_EQ(w.informed.size(), 4u);
    for (const auto& [title, message] : w.informed) {
        EXPECT_EQ(title.toStdString(), "Tolvane");
        EXPECT_EQ(message.toStdString(), "A sync is already running.");
    }
    // A refused Sync now must not leave the window waiting for a preview's plan.
    EXPECT_FALSE(w.pending_sync());
    EXPECT_TRUE(w.asked.empty()) << "no clean-rebuild question while busy";

    // Once the sync is over, Sync now previews, and the preview's plan settles it.
    f.post({SyncFinished{}});
    w.on_sync_now();
    // The plan cannot have been handled yet, since the loop has not run since the call; the wait
    // further down lets it arrive and clear the flag.
    EXPECT_TRUE(w.pending_sync());
    EXPECT_EQ(w.informed.size(), 4u);
    EXPECT_TRUE(f.spin_until([&] { return !w.pending_sync(); }));
}

TEST(Window, SyncNowAppliesThePreviewAfterConfirmingDeletions) {
    // A crate the program made earlier whose folder is gone: the sync would delete it.
    WindowFixture f;
    f.app.tree.write("serato/_Serato_/Subcrates/Gone.crate", build_crate_bytes({"Gone/g.mp3"}));
    // The manifest lists the crates the program made. Without this entry Gone.crate would not
    // count as one of them, and the sync would have no deletion to confirm.
    f.records->set_state_value("manifest", nlohmann::ordered_json::array({"Gone.crate"}));
    auto& w = *f.window;
    w.answer_yes = false;
    w.on_sync_now();
    ASSERT_TRUE(f.spin_until([&] { return !w.asked.empty(); }));
    EXPECT_EQ(w.asked[0].first.toStdString(), "Confirm sync");
    EXPECT_EQ(w.asked[0].second.toStdString(),
              "This sync deletes 1 crate(s) no longer in your music folders:\n\nGone.crate\n\n"
              "Run the sync now?");
    // That nothing happens cannot be waited for, so a sync started in spite of the "no" gets 300
    // ms in which to write A.crate and be noticed.
    QTest::qWait(300);
    EXPECT_FALSE(f.app.tree.exists("serato/_Serato_/Subcrates/A.crate")) << "declined: nothing";

    w.answer_yes = true;
    w.on_sync_now();
    // A second question shows that the "no" was not remembered: Sync now makes a new preview and
    // asks again.
    ASSERT_TRUE(f.spin_until([&] { return w.asked.size() == 2; }));
    // Both halves of the sync are awaited, the new crate written and the stale one deleted, as the
    // worker does them one after the other.
    EXPECT_TRUE(f.spin_until([&] {
        return f.app.tree.exists("serato/_Serato_/Subcrates/A.crate") &&
               !f.app.tree.exists("serato/_Serato_/Subcrates/Gone.crate");
    }));
}

TEST(Window, CtrlTWorksWhileTypingInAField) {
    WindowFixture f;
    auto& w = *f.window;
    auto* field = new QLineEdit;
    // The layout gives the field to the Log page, which then owns it. The page must not be
    // Settings, where Ctrl+S saves instead of syncing.
    w.tabs()->widget(1)->layout()->addWidget(field);
    w.tabs()->setCurrentIndex(1);
    w.show();
    w.activateWindow();
    field->setFocus();
    // Qt matches window shortcuts against the active window, so keys sent before it is active
    // could miss the menu's actions.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    f.post({SyncStarted{1}}); // the busy message tells that the command ran
    QTest::keyClick(field, Qt::Key_T, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_S, Qt::ControlModifier);
    // One refusal for Ctrl+T and one for Ctrl+S; a key that went to the field instead would leave
    // fewer messages.
    ASSERT_EQ(w.informed.size(), 2u);
    EXPECT_EQ(field->text().toStdString(), "") << "the keys did not type into the field";
}

// On the Settings tab Ctrl+S saves the edits, as in any editor, and starts no sync; back on
// another tab it is Sync now again.
TEST(Window, CtrlSOnTheSettingsTabSavesAndSyncsNothing) {
    WindowFixture f;
    auto& w = *f.window;
    w.tabs()->setCurrentWidget(w.settings_tab());
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QLineEdit* debounce = w.settings_tab()->debounce();
    debounce->setText("7");
    debounce->setFocus();
    QTest::keyClick(debounce, Qt::Key_S, Qt::ControlModifier);
    // The value is read back through load_config, not from the field, so the typed 7 counts only
    // once it has been saved.
    EXPECT_EQ(debounce_seconds(load_config()), 7);
    EXPECT_TRUE(w.informed.empty()) << "a sync was started";

    // Leaving the Settings tab is what gives Ctrl+S back to Sync now; the key goes to the window
    // itself this time.
    w.tabs()->setCurrentIndex(0);
    f.post({SyncStarted{1}}); // the busy message tells that Sync now ran
    QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(w.informed.size(), 1u);
}

TEST(Window, RestoreWithoutSnapshotsSaysSo) {
    WindowFixture f;
    f.window->on_restore();
    ASSERT_EQ(f.window->informed.size(), 1u);
    EXPECT_EQ(f.window->informed[0].second.toStdString(), "No snapshot versions yet.");
}

TEST(Window, RestoreOffersTheSnapshotsAndConfirmsTheChoice) {
    WindowFixture f;
    f.app.tree.write("serato/_Serato_/Subcrates/A.crate", build_crate_bytes({"A/a1.mp3"}));
    const Settings cfg = f.records->settings();
    // The snapshot is taken inside change_state so that its entry lands in the recorded state,
    // where the restore dialog looks for it.
    f.records->change_state([&](AppState& state) { ASSERT_TRUE(snapshot_subcrates(cfg, state)); });
    f.window->on_restore();
    // on_restore returns with the dialog still open, so the test can find it among the window's
    // children and work it by hand.
    auto* dialog = f.window->findChild<ui::RestoreDialog*>();
    ASSERT_NE(dialog, nullptr);
    const std::string line = dialog->list()->item(0)->text().toStdString();
    // The two \S+ stand for the stamp's date and time, which differ from run to run. One crate
    // with one track also checks the singular forms.
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(build 0001  \S+ \S+   1 crate, 1 track)")))
        << line;
    // No row is picked by the test: the dialog must open with one selected for this call to lead
    // to a question.
    dialog->restore_selected();
    ASSERT_EQ(f.window->asked.size(), 1u);
    EXPECT_EQ(f.window->asked[0].first.toStdString(), "Confirm restore");
    // The stamp is read from the state so that the whole question can be compared word for word.
    const std::string stamp = f.records->state()["snapshots"][0]["stamp"];
    EXPECT_EQ(f.window->asked[0].second.toStdString(),
              "Replace the current subcrates with the version from build 0001  (" + stamp +
                  ")?\n\nThe current state is saved as a new snapshot first, so the restore "
                  "itself can be undone.");
}

// A mirrored drive's snapshot is offered with the drive's name on its line, and restored on the
// drive while it is attached.
TEST(Window, RestoreOffersADrivesSnapshotsLabelledWithTheDrive) {
    WindowFixture f;
    // Three tracks in one crate, so that the snapshot's line must end in "1 crate, 3 tracks". The
    // bytes are kept to compare the file with after the restore.
    const std::string garage = build_crate_bytes({"Old/1.mp3", "Old/2.mp3", "Old/3.mp3"});
    f.app.tree.write("drives/E/Music/House/a.mp3", "audio");
    f.app.tree.write("drives/E/_Serato_/Subcrates/Garage.crate", garage);
    const std::string root = paths::from_fs(f.app.tree.path("drives/E"));
    DriveMonitor monitor(*f.records, nullptr, nullptr, 8.0, f.drives);
    f.drives.attach("E", DRIVE_REMOVEABLE, root, "uuid 4444");
    // One tick by hand does the monitor's work without waiting for its timing. It mirrors the
    // drive, which writes House.crate, and the snapshot holds what was there before: Garage.crate
    // alone.
    monitor.tick();
    ASSERT_TRUE(f.app.tree.exists("drives/E/_Serato_/Subcrates/House.crate"));
    // The label shows the drive's letter with a backslash on Windows and its root path elsewhere.
    const std::string shown = paths::native.windows() ? "E\\" : root;

    f.window->on_restore();
    auto* dialog = f.window->findChild<ui::RestoreDialog*>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(dialog->list()->count(), 1);
    const std::string line = dialog->list()->item(0)->text().toStdString();
    const std::string label = "Drive " + shown + " (uuid 4444): build 0001  ";
    // rfind with position 0 looks only at the start of the text, so the result 0 means "begins
    // with". The stamp after the label is left out of the comparison.
    EXPECT_EQ(line.rfind(label, 0), 0u) << line;
    // The ending is 20 characters long: three spaces and the 17 of "1 crate, 3 tracks".
    EXPECT_EQ(line.substr(line.size() - 20), "   1 crate, 3 tracks") << line;
    f.window->answer_yes = true;
    dialog->restore_selected();
    ASSERT_EQ(f.window->asked.size(), 1u);
    EXPECT_EQ(f.window->asked[0].second.toStdString().rfind(
                  "Replace the subcrates of drive " + shown +
                      " (uuid 4444) with the version from build 0001  (",
                  0),
              0u)
        << f.window->asked[0].second.toStdString();
    // House.crate came after the snapshot, so its disappearance shows that the restore replaces
    // the folder's crates and does not just add the old ones.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !f.app.tree.exists("drives/E/_Serato_/Subcrates/House.crate"); }, 10000));
    EXPECT_EQ(f.app.tree.read("drives/E/_Serato_/Subcrates/Garage.crate"), garage);
}

// The counts come from the snapshot's entry: the dialog shows them with no archive opened (this
// one is gone). An entry an older version listed, without counts, opens without them and gains
// them from a thread of its own.
TEST(Window, RestoreShowsRecordedCountsAtOnceAndCountsOlderEntriesInTheBackground) {
    WindowFixture f;
    f.app.tree.write("serato/_Serato_/Subcrates/A.crate", build_crate_bytes({"A/a1.mp3"}));
    const Settings cfg = f.records->settings();
    std::string gone, older;
    // The first snapshot holds A.crate with one track; the second also holds B.crate with two,
    // hence 2 crates and 3 tracks. Erasing both counts from entry 1 turns it into an entry of the
    // older kind.
    f.records->change_state([&](AppState& state) {
        gone = *snapshot_subcrates(cfg, state);
        f.app.tree.write("serato/_Serato_/Subcrates/B.crate", build_crate_bytes({"b1", "b2"}));
        older = *snapshot_subcrates(cfg, state);
        state["snapshots"][1].erase("crates");
        state["snapshots"][1].erase("tracks");
    });
    // With build 1's archive gone, its counts on the dialog's line can come from nowhere but the
    // recorded entry.
    std::filesystem::remove(paths::to_fs(gone));

    f.window->on_restore();
    auto* dialog = f.window->findChild<ui::RestoreDialog*>();
    ASSERT_NE(dialog, nullptr);
    // The dialog lists the newest first, the reverse of the state: row 0 is build 2, which is
    // entry 1, and row 1 is build 1.
    const auto line = [&](int row) { return dialog->list()->item(row)->text().toStdString(); };
    EXPECT_TRUE(std::regex_match(line(1), std::regex(R"(build 0001  \S+ \S+   1 crate, 1 track)")))
        << line(1);
    // regex_match must cover the whole line, so counts shown already would fail here. No event
    // loop has run since the dialog opened, which leaves the background result undelivered.
    EXPECT_TRUE(std::regex_match(line(0), std::regex(R"(build 0002  \S+ \S+)"))) << line(0);
    // Three spaces in a row separate the stamp from the counts and occur nowhere else in the line,
    // so finding them means that the counts have arrived.
    EXPECT_TRUE(QTest::qWaitFor([&] { return line(0).find("   ") != std::string::npos; }, 10000));
    EXPECT_TRUE(
        std::regex_match(line(0), std::regex(R"(build 0002  \S+ \S+   2 crates, 3 tracks)")))
        << line(0);
    dialog->cancel();
}

TEST(Window, AboutNamesTheProgramAndItsVersion) {
    WindowFixture f;
    f.window->on_about();
    ASSERT_EQ(f.window->informed.size(), 1u);
    EXPECT_EQ(f.window->informed[0].first.toStdString(), "About Tolvane Pro");
    // The version is written out, so a change of the program's version needs this text changed
    // with it.
    EXPECT_EQ(f.window->informed[0].second.toStdString(),
              "Tolvane Pro 1.1.1\nSerato crate autobot with sync window.");
}

TEST(Window, CleanRebuildAsksFirst) {
    WindowFixture f;
    f.window->on_clean();
    ASSERT_EQ(f.window->asked.size(), 1u);
    EXPECT_EQ(f.window->asked[0].first.toStdString(), "Confirm clean rebuild");
    EXPECT_EQ(f.window->asked[0].second.toStdString(),
              "Clean rebuild backs up the current subcrates, deletes them all, and rebuilds the "
              "folder from your music folders.\n\nContinue?");
}

TEST(Window, ShowWindowBringsItForwardAndCloseOnlyHides) {
    WindowFixture f;
    auto& w = *f.window;
    f.post({ShowWindow{}});
    EXPECT_TRUE(w.isVisible());
    w.close();
    EXPECT_FALSE(w.isVisible());
    // The tray's stop count tells a close from an Exit, which raises it to 1 in the Exit test
    // below.
    EXPECT_EQ(f.tray.stopped, 0) << "closing stops nothing";
    f.post({ShowWindow{}});
    EXPECT_TRUE(w.isVisible());
}

// The start-up posts ShowWindow before the loop runs; the window must not wait a pump period.
TEST(Window, AShowWindowPostedBeforeTheLoopShowsAtItsFirstTurn) {
    WindowFixture f;
    // The event goes on the bus and no further; f.post would have it handled before returning and
    // so hide a delay.
    f.bus.post(ShowWindow{});
    // One pass over the waiting events, without a retry: if showing the window depended on a later
    // timer, the next check would fail.
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.window->isVisible());
}

TEST(Window, ExitShutsDownAndDestroysTheWindow) {
    WindowFixture f;
    f.controller->start();
    // The window destroys itself on Exit, so the fixture must give it up first or it would be
    // deleted twice. The QPointer turns null when that happens.
    QPointer<ui::TolvaneWindow> w = f.window.release();
    w->on_exit();
    EXPECT_EQ(f.tray.stopped, 1);
    // The tray is stopped before on_exit returns, but the window goes only on a later turn of the
    // loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.isNull(); }, 5000));
}

// ---- decisions ----

std::shared_ptr<Decision> serato_question() {
    // The choices are pairs of key and label. Tests find a button by its key, ask returns that
    // key, and the last argument is the key taken when nobody answers.
    return std::make_shared<Decision>(
        "serato", "Serato is running", "Serato DJ Pro/Lite is currently open.",
        std::vector<std::pair<std::string, std::string>>{{"wait", "Wait until Serato closes"},
                                                         {"sync", "Sync anyway"},
                                                         {"cancel", "Cancel this sync"}},
        "wait");
}

// Asks on a thread of its own, as a worker does.
struct Asker {
    // ask holds its thread until the question is settled. Asked from the test's own thread it
    // would stop the event loop that has to show the dialog.
    explicit Asker(DecisionServer& server, std::shared_ptr<Decision> d)
        : thread([&server, d, this] {
              answer = std::get<std::string>(server.ask(d));
              done = true;
          }) {}
    // Waits for ask to return, so the question must be settled or time out. An Asker is declared
    // after the fixture and is therefore destroyed while the server still exists.
    ~Asker() { thread.join(); }
    std::string answer;
    // Set after answer is written; a test that has seen it true can read answer without a lock.
    std::atomic<bool> done{false};
    // Must stay the last member. Members are initialised in the order of declaration, and the
    // thread writes to answer and done as soon as it starts.
    std::thread thread;
};

TEST(WindowDecisions, AnsweredInItsDialogResolvesOnce) {
    WindowFixture f;
    auto& w = *f.window;
    const auto d = serato_question();
    Asker asker(*f.server, d);
    ASSERT_TRUE(f.spin_until([&] { return w.dialog_for(d->id) != nullptr; }));
    EXPECT_TRUE(w.isVisible()) << "auto_open_window brings the window forward";
    QPointer<ui::DecisionDialog> dialog = w.dialog_for(d->id);
    QTest::mouseClick(dialog->button("sync"), Qt::LeftButton);
    ASSERT_TRUE(f.spin_until([&] { return asker.done.load(); }));
    EXPECT_EQ(asker.answer, "sync");
    // The window forgets the dialog before the object is gone; its deletion waits for the event
    // loop, hence the wait on the next line.
    EXPECT_EQ(w.open_dialogs(), 0u);
    EXPECT_TRUE(f.spin_until([&] { return dialog.isNull(); }));
    // Its late time-out finds nothing to close.
    f.post({DecisionTimedOut{d->id}});
    // The count is unsigned, so a second removal that went below zero would show as a huge number
    // here.
    EXPECT_EQ(w.open_dialogs(), 0u);
}

TEST(WindowDecisions, ATimedOutQuestionClosesItsDialog) {
    // Half a second of time-out and no click: ask returns the question's default, and the dialog
    // has to close by itself.
    WindowFixture f("", 0.5);
    auto& w = *f.window;
    const auto d = serato_question();
    Asker asker(*f.server, d);
    ASSERT_TRUE(f.spin_until([&] { return w.dialog_for(d->id) != nullptr; }));
    QPointer<ui::DecisionDialog> dialog = w.dialog_for(d->id);
    ASSERT_TRUE(f.spin_until([&] { return asker.done.load(); }));
    EXPECT_EQ(asker.answer, "wait");
    EXPECT_TRUE(f.spin_until([&] { return dialog.isNull(); }));
    EXPECT_EQ(w.open_dialogs(), 0u);
}

// At the program's end an open question takes its default at once, and nobody is asked whether to
// apply it: when the window goes (its Exit, --ui-check), which ends the application, and when the
// application quits with the window still there (the tray's Exit).
TEST(WindowDecisions, TheProgramsEndGivesOpenQuestionsTheirDefaultsWithoutAsking) {
    const std::vector<std::pair<std::string, std::function<void(WindowFixture&)>>> endings = {
        {"the window goes",
         [](WindowFixture& f) {
             // deleteLater will destroy the window, so the fixture lets go of it first. Its
             // destroyed signal then ends the application's loop.
             ui::TolvaneWindow* w = f.window.release();
             QObject::connect(w, &QObject::destroyed, qApp, &QCoreApplication::quit);
             w->deleteLater();
         }},
        {"the application quits", [](WindowFixture&) { QCoreApplication::quit(); }},
    };
    for (const auto& [name, end] : endings) {
        SCOPED_TRACE(name);
        // Without the withdrawal the question would wait out this time-out.
        WindowFixture f("", 60);
        // Taken before the ending, because the window that holds the counter may be gone when it
        // is read.
        const auto dismiss_asked = f.window->dismiss_asked;
        const auto d = serato_question();
        Asker asker(*f.server, d);
        ASSERT_TRUE(f.spin_until([&] { return f.window->dialog_for(d->id) != nullptr; }));
        // quit has no effect before exec runs, so the ending is queued for the loop's first turn.
        // The init-capture gives the lambda a reference of its own to the structured binding end.
        QTimer::singleShot(0, qApp, [&f, &end = end] { end(f); });
        // Keeps a failure from hanging the run: if the ending does not end the loop, exit(1) does
        // after 10 seconds, and exec returns 1 instead of 0.
        QTimer give_up;
        give_up.setSingleShot(true);
        QObject::connect(&give_up, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        give_up.start(10000);
        EXPECT_EQ(QApplication::exec(), 0) << "the loop ended by the program's end";
        EXPECT_TRUE(f.spin_until([&] { return asker.done.load(); }));
        EXPECT_EQ(asker.answer, "wait");
        EXPECT_EQ(dismiss_asked->load(), 0);
    }
}

TEST(WindowDecisions, WithoutAutoOpenTheWindowStaysHidden) {
    WindowFixture f("  \"auto_open_window\": false");
    auto& w = *f.window;
    const auto d = serato_question();
    // Posted directly with no thread asking, so the dialog is there as soon as post returns.
    f.post({DecisionRequested{d}});
    ASSERT_NE(w.dialog_for(d->id), nullptr);
    // The dialog must be visible in its own right, although the window it belongs to stays hidden.
    EXPECT_TRUE(w.dialog_for(d->id)->isVisible());
    EXPECT_FALSE(w.isVisible());
    f.server->resolve(d->id, "cancel", "");
    f.post({DecisionTimedOut{d->id}});
}

// ---- preferences ----

TEST(WindowPrefs, ParseWindowSize) {
    struct Case {
        nlohmann::ordered_json value;
        std::optional<std::pair<int, int>> expected;
    };
    // Sizes below the minimum are raised and sizes above 4000x3000 refused whole. "-5x+700" is
    // read as -5 and 700 and gives 720x700; "4001x3000" gives nothing. Blanks and a capital X are
    // accepted and a third part is ignored, but a missing height, or a JSON value that is not
    // text, gives nothing.
    const std::vector<Case> cases = {
        {"100x100", std::pair{720, 460}},
        {"5000x900", std::nullopt},
        {"800", std::nullopt},
        {"big", std::nullopt},
        {" 900 X 600 ", std::pair{900, 600}},
        {"900x600x7", std::pair{900, 600}},
        {"4000x3000", std::pair{4000, 3000}},
        {"4001x3000", std::nullopt},
        {"-5x+700", std::pair{720, 700}},
        {"9x", std::nullopt},
        {900, std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        // {720, 460} is the window's minimum size, passed in as the lower bound.
        EXPECT_EQ(ui::parse_window_size(c.value, {720, 460}), c.expected) << c.value.dump();
    }
}

TEST(WindowPrefs, SavedTabAndSortAreTakenOnlyWhenValid) {
    struct Case {
        const char* ui;
        int tab;
        std::optional<std::string> column;
        bool ascending;
    };
    // With four tabs the valid indexes are 0 to 3, so 4, -1 and the text "3" fall back to 0. A
    // sort must be exactly a known column and a boolean; one or three items, or the unknown
    // "size", leave no column and ascending order.
    const std::vector<Case> cases = {
        {R"({"tab": 3})", 3, std::nullopt, true},
        {R"({"tab": 4})", 0, std::nullopt, true},
        {R"({"tab": -1})", 0, std::nullopt, true},
        {R"({"tab": "3"})", 0, std::nullopt, true},
        {R"({"sort": ["note", false]})", 0, "note", false},
        {R"({"sort": ["tracks", true]})", 0, "tracks", true},
        {R"({"sort": ["size", false]})", 0, std::nullopt, true},
        {R"({"sort": ["name"]})", 0, std::nullopt, true},
        {R"({"sort": ["name", true, 1]})", 0, std::nullopt, true},
        {R"({"size": "900 X 600", "tab": 1})", 1, std::nullopt, true},
    };
    for (const auto& c : cases) {
        // The fragment becomes part of the configuration before the window is built, since the
        // window takes these preferences at its construction.
        WindowFixture f(std::string("  \"ui\": ") + c.ui);
        EXPECT_EQ(f.window->tabs()->currentIndex(), c.tab) << c.ui;
        EXPECT_EQ(f.window->sort_column(), c.column) << c.ui;
        EXPECT_EQ(f.window->sort_ascending(), c.ascending) << c.ui;
    }
    WindowFixture sized(R"(  "ui": {"size": "900 X 600"})");
    EXPECT_EQ(sized.window->size(), QSize(900, 600));
    WindowFixture tiny(R"(  "ui": {"size": "100x100"})");
    EXPECT_EQ(tiny.window->size(), QSize(720, 460));
}

TEST(WindowPrefs, CloseStoresTheSizeAndAHiddenWindowKeepsIt) {
    WindowFixture f(R"(  "ui": {"size": "900x600", "sort": ["status", false]})");
    auto& w = *f.window;
    w.show();
    w.resize(1000, 700);
    // The new size has to arrive before the close, or the close could store the old one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.size() == QSize(1000, 700); }, 5000));
    w.close();
    // Read straight after the close, without a wait: closing writes the preferences at once. The
    // sort was not touched and must come back as it was loaded.
    auto ui = load_config()["ui"];
    EXPECT_EQ(ui["size"], "1000x700");
    EXPECT_EQ(ui["tab"], 0);
    EXPECT_EQ(ui["sort"], nlohmann::ordered_json::parse(R"(["status", false])"));

    // Hidden: the tab is stored once it settles, the size stays as it was.
    w.resize(800, 500);
    w.tabs()->setCurrentIndex(3);
    ASSERT_TRUE(f.spin_until([] { return load_config()["ui"]["tab"] == 3; }));
    ui = load_config()["ui"];
    EXPECT_EQ(ui["size"], "1000x700");
    // The settings held in memory must have the new tab as well as the saved configuration.
    EXPECT_EQ(f.records->settings()["ui"]["tab"], 3);
}

// Switching tabs writes nothing at once: the preferences are written a second after the last
// change (on a worker), or at once when the window is hidden.
TEST(WindowPrefs, TabSwitchesAreWrittenWhenTheySettle) {
    WindowFixture f;
    auto& w = *f.window;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const std::string before = f.app.tree.read(f.app.app_rel("config.json"));
    // Four switches 100 ms apart take about 400 ms, well within the second of quiet that has to
    // follow the last. The list ends on 1, so a write from an earlier switch would show another
    // tab.
    for (int tab : {1, 2, 3, 1}) {
        w.tabs()->setCurrentIndex(tab);
        QTest::qWait(100);
    }
    EXPECT_EQ(f.app.tree.read(f.app.app_rel("config.json")), before) << "nothing written yet";
    ASSERT_TRUE(f.spin_until([] { return load_config()["ui"]["tab"] == 1; }));

    w.tabs()->setCurrentIndex(2);
    w.hide();
    // No loop runs between hide and this read, so the write must have happened inside hide.
    EXPECT_EQ(load_config()["ui"]["tab"], 2) << "hiding writes what is pending";
}

// Through the real controller: a failure names the crate and the system's message, or counts the
// crates; the next clean sync takes its place; Save and Pause leave no stale colour or text.
TEST(Window, TheStatusBarShowsTheLastOutcomeAndWhatFailed) {
    WindowFixture f;
    f.app.tree.write("music/B/b1.mp3", "audio");
    auto& w = *f.window;
    const std::string subcrates = "serato/_Serato_/Subcrates/";
    // The folder is not empty, so a crate file cannot simply be renamed over it and writing
    // A.crate fails on each platform.
    f.app.tree.mkdir(subcrates + "A.crate/inside"); // a folder where the crate should go
    f.controller->sync_now();
    ASSERT_TRUE(
        f.spin_until([&] { return text(w.right_status()).rfind("Sync failed: ", 0) == 0; }));
    EXPECT_EQ(text(w.right_status()).rfind("Sync failed: A.crate: ", 0), 0u)
        << text(w.right_status());
    EXPECT_GT(text(w.right_status()).size(), std::string("Sync failed: A.crate: ").size())
        << "the system's message follows the crate";
    EXPECT_EQ(colour(w.right_status()), "color: #b22222;");

    // The failure of A.crate need not have kept B.crate from being written, so a file there has to
    // go before a folder can take its place.
    std::filesystem::remove(f.app.tree.path(subcrates + "B.crate"));
    f.app.tree.mkdir(subcrates + "B.crate/inside");
    f.controller->sync_now();
    // With A and B both blocked the text gives the number of crates and points to the Log tab
    // instead of naming one.
    ASSERT_TRUE(f.spin_until([&] {
        return text(w.right_status()) ==
               "Sync failed: 2 crates could not be written or deleted - see the Log tab";
    })) << text(w.right_status());

    std::filesystem::remove_all(f.app.tree.path(subcrates + "A.crate"));
    std::filesystem::remove_all(f.app.tree.path(subcrates + "B.crate"));
    f.controller->sync_now();
    // With both folders gone the sync succeeds, and the grey backup text must take the place of
    // the red failure.
    ASSERT_TRUE(f.spin_until([&] { return text(w.right_status()).rfind("Backup: ", 0) == 0; }))
        << text(w.right_status());
    EXPECT_EQ(colour(w.right_status()), "color: #666666;");
    EXPECT_TRUE(
        std::regex_match(text(w.left_status()), std::regex(R"(Last sync: \d\d:\d\d:\d\d)")));

    // Saving settings brings the watcher's text back to the right side, and the backup's grey must
    // go with the old text.
    f.controller->save_settings({{"debounce_seconds", 5}});
    ASSERT_TRUE(f.spin_until([&] { return text(w.right_status()).rfind("Watcher: ", 0) == 0; }));
    EXPECT_EQ(colour(w.right_status()), "");

    f.controller->pause();
    ASSERT_TRUE(f.spin_until([&] { return text(w.left_status()) == "Tolvane paused"; }));
    EXPECT_EQ(text(w.right_status()), "Watcher: off");
}

// A crate kept because its music folder is missing is a row of the Sync tab, with the reason.
TEST(Window, ACrateKeptForAMissingFolderShowsInTheSyncTab) {
    WindowFixture f;
    f.app.tree.write("usb/D/d1.mp3", "audio");
    const std::string usb = paths::from_fs(f.app.tree.path("usb"));
    // The folder usb is a second music root. With as_crate false it makes no crate of its own,
    // while its folder D becomes D.crate.
    f.records->change_settings([&](Settings& cfg) {
        cfg["roots"].push_back({{"path", usb}, {"as_crate", false}});
    });
    f.controller->sync_now();
    ASSERT_TRUE(
        f.spin_until([&] { return f.app.tree.exists("serato/_Serato_/Subcrates/D.crate"); }));
    // The crate's file exists before the sync is over; starting the preview earlier could meet the
    // sync still at work.
    ASSERT_TRUE(f.spin_until([&] { return !f.window->sync_active(); }));
    // Renaming the root away stands in for unplugging it: the configured path no longer exists.
    std::filesystem::rename(f.app.tree.path("usb"), f.app.tree.path("unplugged"));
    f.controller->preview();
    // Returns a copy, because the pointer from find refers to a row of the model, which the next
    // plan may replace. Without a row for D.crate the result is empty.
    const auto kept_row = [&]() -> std::optional<ui::CrateRow> {
        const ui::CrateRow* row = f.window->sync_tab()->model().find("D.crate");
        return row ? std::optional<ui::CrateRow>(*row) : std::nullopt;
    };
    // The first sync's row for D.crate is there until the preview's plan replaces it.
    ASSERT_TRUE(f.spin_until([&] { return kept_row() && kept_row()->status == "kept"; }));
    EXPECT_EQ(ui::status_text("kept"), "Kept");
    EXPECT_EQ(kept_row()->note, "kept while music folder " + usb + " is not found");
}

// A renamed parent folder makes its crate and every sub-crate stale: the first question says why
// and offers "Yes to all", which answers the rest of that sync.
TEST(Window, TheDeleteQuestionSaysWhyAndYesToAllAnswersTheRestOfTheSync) {
    testing::WindowOptions options;
    options.asks_user = true;
    WindowFixture f(options);
    for (const char* track :
         {"music/House/h.mp3", "music/House/Deep/d.mp3", "music/House/Tech/t.mp3"}) {
        f.app.tree.write(track, "audio");
    }
    const std::string subcrates = "serato/_Serato_/Subcrates/";
    f.controller->sync_now();
    // A sub-crate's file name joins the folder names with %%, so House/Tech becomes
    // House%%Tech.crate.
    ASSERT_TRUE(f.spin_until([&] { return f.app.tree.exists(subcrates + "House%%Tech.crate"); }));
    ASSERT_TRUE(f.spin_until([&] { return !f.window->sync_active(); }));
    std::filesystem::rename(f.app.tree.path("music/House"), f.app.tree.path("music/Haus"));
    // After the rename three crates are stale, House and its two sub-crates, yet just one question
    // may be open at a time.
    f.controller->sync_now();
    ASSERT_TRUE(
        f.spin_until([&] { return testing::open_questions(*f.window, "delete").size() == 1; }));
    ui::DecisionDialog* dialog = testing::open_questions(*f.window, "delete")[0];
    const std::string message = dialog->decision()->message;
    EXPECT_NE(message.find("is gone or was renamed"), std::string::npos) << message;
    ASSERT_NE(dialog->button("delete_all"), nullptr);
    EXPECT_EQ(dialog->button("delete_all")->text().toStdString(), "Yes to all");
    EXPECT_EQ(dialog->button("keep_all")->text().toStdString(), "No to all");
    QTest::mouseClick(dialog->button("delete_all"), Qt::LeftButton);
    // One click must remove all three files. "Yes" for a single crate would leave the other two in
    // place behind further questions.
    ASSERT_TRUE(f.spin_until([&] {
        return !f.app.tree.exists(subcrates + "House.crate") &&
               !f.app.tree.exists(subcrates + "House%%Deep.crate") &&
               !f.app.tree.exists(subcrates + "House%%Tech.crate");
    }));
    EXPECT_TRUE(f.app.tree.exists(subcrates + "Haus%%Tech.crate"));
    ASSERT_TRUE(f.spin_until([&] { return !f.window->sync_active(); }));
    // Checked after the sync is over, when a question for another crate would have had its chance
    // to appear.
    EXPECT_TRUE(testing::open_questions(*f.window, "delete").empty()) << "asked once";
}

// The tray's tooltip and icon follow the controller: paused (greyed), waiting for Serato, syncing
// with its progress, and the last sync with the crates it changed.
TEST(Window, TheTrayShowsTheProgramsState) {
    testing::WindowOptions options;
    options.asks_user = true;
    options.real_tray = true;
    WindowFixture f(options);
    ASSERT_NE(f.tray_icon, nullptr);
    auto& tray = *f.tray_icon;
    const auto tip = [&] { return tray.tooltip().toStdString(); };
    EXPECT_EQ(tip(), "Tolvane Pro - Serato crate autobot");
    f.controller->pause();
    ASSERT_TRUE(f.spin_until([&] { return tip() == "Tolvane Pro \u2014 paused"; })) << tip();
    EXPECT_TRUE(tray.greyed());

    // Serato runs: the resumed sync waits for it (answered "wait").
    f.processes.serato = true;
    // Resuming starts a sync without another command, and that sync asks about Serato first.
    f.controller->resume();
    ASSERT_TRUE(
        f.spin_until([&] { return testing::open_questions(*f.window, "serato").size() == 1; }));
    QTest::mouseClick(testing::open_questions(*f.window, "serato")[0]->button("wait"),
                      Qt::LeftButton);
    // The dialog is answered but the sync has not started: the tooltip shows the wait, and the
    // icon is no longer greyed since the program is not paused.
    ASSERT_TRUE(f.spin_until([&] {
        return tip() == "Tolvane Pro \u2014 waiting for Serato to close";
    })) << tip();
    EXPECT_FALSE(tray.greyed());
    f.processes.serato = false;
    // The sync goes on by itself once Serato is gone; no second click is made. A.crate is the one
    // crate changed.
    ASSERT_TRUE(f.spin_until([&] {
        return std::regex_match(
            tip(), std::regex("Tolvane Pro \u2014 last sync \\d\\d:\\d\\d, 1 crate changed"));
    })) << tip();

    // A stale crate's question holds the sync in the middle of its apply.
    f.app.tree.write("music/B/b1.mp3", "audio");
    f.controller->sync_now();
    ASSERT_TRUE(
        f.spin_until([&] { return f.app.tree.exists("serato/_Serato_/Subcrates/B.crate"); }));
    // The file appears before the sync ends, so the test also waits for the tooltip to speak of
    // the last sync before it removes the folder.
    ASSERT_TRUE(f.spin_until([&] { return std::regex_match(tip(), std::regex(".*last sync.*")); }));
    std::filesystem::remove_all(f.app.tree.path("music/B"));
    f.controller->sync_now();
    ASSERT_TRUE(
        f.spin_until([&] { return testing::open_questions(*f.window, "delete").size() == 1; }));
    // Its questions come before the first write. The tip is set on the UI thread by a queued
    // call of its own, which need not have run by the time the question shows.
    EXPECT_TRUE(f.spin_until([&] { return tip() == "Tolvane Pro \u2014 syncing 0/1"; })) << tip();
    QTest::mouseClick(testing::open_questions(*f.window, "delete")[0]->button("delete"),
                      Qt::LeftButton);
    // The deletion counts as a changed crate, just as the written one did before.
    ASSERT_TRUE(f.spin_until([&] {
        return std::regex_match(tip(), std::regex(".*last sync .*, 1 crate changed"));
    })) << tip();
}

// Exit during a sync says so and waits for the sync to stop at its next crate (here before the
// first, its question being open); the state is saved with what was done, the rest is left for
// the next start. A second Exit ends at once.
TEST(Window, ExitDuringASyncFinishesTheCrateBeingWritten) {
    for (const bool twice : {false, true}) {
        SCOPED_TRACE(twice ? "Exit twice" : "Exit once");
        testing::WindowOptions options;
        options.asks_user = true;
        options.timeout = twice ? 1 : 0; // nobody answers once the window is gone
        WindowFixture f(options);
        const std::string subcrates = "serato/_Serato_/Subcrates/";
        f.app.tree.write("music/B/b1.mp3", "audio");
        f.app.tree.write("music/C/c1.mp3", "audio");
        // The DJ's own B.crate: its question holds the sync before its first write.
        f.app.tree.write(subcrates + "B.crate", build_crate_bytes({"mine.mp3"}));
        f.controller->sync_now();
        ASSERT_TRUE(f.spin_until(
            [&] { return testing::open_questions(*f.window, "own_crate").size() == 1; }));
        // The window may be gone after on_exit, so it is reached through a QPointer, which tells
        // when that has happened.
        QPointer<testing::TestWindow> window(f.window.get());
        window->on_exit();
        if (twice) {
            window->on_exit();
            ASSERT_TRUE(f.spin_until([&] { return window.isNull(); }))
                << "a second Exit does not wait";
            // The window has destroyed itself by now; the fixture's pointer is dropped without
            // deleting it a second time.
            f.window.release();
        } else {
            // Gives a window that did not wait for the sync 300 ms to disappear and be noticed.
            QTest::qWait(300);
            ASSERT_FALSE(window.isNull()) << "waits for the sync";
            EXPECT_EQ(text(window->left_status()), "Finishing the sync\u2026");
            // Answering lets the sync move on to its first crate, where it finds the Exit and
            // stops before writing.
            QTest::mouseClick(testing::open_questions(*window, "own_crate")[0]->button("keep"),
                              Qt::LeftButton);
            ASSERT_TRUE(f.spin_until([&] { return window.isNull(); })) << "ends after the sync";
            f.window.release();
            EXPECT_TRUE(manifest(load_state()).empty())
                << "the state is saved with the crates written: none";
        }
        EXPECT_TRUE(f.controller->exiting());
        // The sync's thread can outlive the window. The files are looked at only when it has
        // finished.
        ASSERT_TRUE(f.spin_until([&] { return !f.controller->finishing_sync(); }));
        // After a second Exit nobody answers, so the test sleeps past the 1 second time-out: a
        // sync that carried on with the default answer would then write crates and fail the checks
        // below.
        QTest::qWait(twice ? 1500 : 100); // the question's time-out
        EXPECT_FALSE(f.app.tree.exists(subcrates + "A.crate"))
            << "the rest waits for the next start";
        EXPECT_FALSE(f.app.tree.exists(subcrates + "C.crate"));
    }
}

// A saved size larger than the screen opens within it, title bar and status bar in reach (run
// on 1280 x 720 at 150 % as tolvane_ui_small_screen_tests, and on the default screen).
TEST(WindowOnASmallScreen, TheSavedSizeIsClampedToTheScreen) {
    WindowFixture f(R"(  "ui": {"size": "1500x1000"})");
    auto& w = *f.window;
    f.post({ShowWindow{}});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The available area leaves out task bars and is counted in logical pixels: 1280 x 720 at 150
    // % gives about 853 x 480, barely more than the window's usual minimum height of 460.
    const QRect room = w.screen()->availableGeometry();
    // On a screen 1500 pixels wide or more the saved width would fit and the clamp would not be
    // tested.
    ASSERT_LT(room.width(), 1500);
    // frameGeometry includes the title bar and borders, which size() leaves out; a window that
    // fits without them could still reach past the screen.
    EXPECT_LE(w.frameGeometry().width(), room.width());
    EXPECT_LE(w.frameGeometry().height(), room.height());
    EXPECT_TRUE(room.contains(w.frameGeometry().topLeft()));
    // The status bar's geometry is relative to the window, so the corner is turned into screen
    // coordinates before it is compared.
    EXPECT_TRUE(room.contains(w.mapToGlobal(w.statusBar()->geometry().bottomRight())))
        << "the status bar is on the screen";
    EXPECT_LE(w.minimumHeight(), w.height());
}

} // namespace
} // namespace tolvane
