#include "app/controller.h"
#include "app/drives.h"
#include "appdata/library_lock.h"
#include "base/paths.h"
#include "engine/crates.h"
#include "engine/serato.h"
#include "engine/snapshots.h"
#include "platform/autostart.h"
#include "platform/env.h"
#include "platform/files.h"
#include "support/app_env.h"
#include "support/controller_fakes.h"
#include "support/eventually.h"
#include "support/fake_drives.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

using testing::eventually;

// Checks that the crates of one apply arrive as 1..n before the next apply starts; a short
// pause on every crate widens the window in which two applies would interleave.
class OverlapCheck final : public SyncObserver {
public:
    void on_crate(const std::string&, const std::string&, int, int index, int total,
                  const std::string&) override {
        {
            std::lock_guard lock(mutex_);
            if (index != next_) {
                overlapped_ = true;
            }
            if (index == 1) {
                ++applies_;
                // Counted per thread: an apply on a thread of its own starts again from one.
                static thread_local int applies_here = 0;
                most_on_one_thread_ = std::max(most_on_one_thread_, ++applies_here);
            }
            next_ = index == total ? 1 : index + 1;
        }
        std::this_thread::sleep_for(1ms);
    }
    bool overlapped() const {
        std::lock_guard lock(mutex_);
        return overlapped_;
    }
    int applies() const {
        std::lock_guard lock(mutex_);
        return applies_;
    }
    // The most applies that ran on one thread.
    int most_applies_on_one_thread() const {
        std::lock_guard lock(mutex_);
        return most_on_one_thread_;
    }

private:
    mutable std::mutex mutex_;
    int next_ = 1;
    int applies_ = 0;
    int most_on_one_thread_ = 0;
    bool overlapped_ = false;
};

class ControllerTest : public ::testing::Test {
protected:
    // A configured library: two music folders with tracks, an empty Subcrates folder.
    void SetUp() override {
        song("A/a1.mp3");
        song("A/a2.mp3");
        song("B/b1.mp3");
    }
    void TearDown() override { ctl.reset(); }

    void song(const std::string& rel) { app.tree.write("music/" + rel, "audio"); }
    std::string subcrates_rel(const std::string& file = "") const {
        return "serato/_Serato_/Subcrates" + (file.empty() ? "" : "/" + file);
    }
    bool crate_exists(const std::string& file) const {
        return app.tree.exists(subcrates_rel(file));
    }
    std::vector<std::string> crate(const std::string& file) const {
        return read_crate_paths(paths::from_fs(app.tree.path(subcrates_rel(file))));
    }
    void stored(const std::string& file, const std::vector<std::string>& tracks) {
        app.tree.write(subcrates_rel(file), build_crate_bytes(tracks));
    }

    // Writes the settings (short quiet time, small files count) and makes the controller.
    void make(const std::string& extra = "", bool with_decider = true, bool started = true) {
        ctl.reset();
        std::string members = "  \"min_file_size\": 1,\n  \"debounce_seconds\": 1,\n"
                              "  \"watch_new_drives\": false";
        if (!extra.empty()) {
            members += ",\n" + extra;
        }
        app.configure(members);
        records = std::make_unique<SharedRecords>(load_config(), load_state());
        ControllerServices services;
        services.make_tray = [this](Controller&) {
            return std::make_unique<testing::FakeTray>(tray);
        };
        services.processes = &serato;
        services.drives = &drives;
        services.shell_open = [this](const std::string& path) {
            std::lock_guard lock(opened_mutex);
            opened.push_back(path);
        };
        if (shell_override) {
            services.shell_open = shell_override;
        }
        services.serato_check_interval = check_interval;
        services.drive_poll_seconds = 0.05;
        services.root_poll_seconds = 0.05;
        services.sync_at_start = sync_at_start;
        if (observe_override) {
            services.observe = observe_override;
        }
        if (autostart_override) {
            services.autostart_enabled = autostart_override->first;
            services.set_autostart = autostart_override->second;
        }
        ctl = std::make_unique<Controller>(*records, &bus, with_decider ? &decider : nullptr,
                                           &check, services);
        if (started) {
            ctl->start();
            ctl->settle_watch(); // the music folders are armed on a worker
        }
    }

    // Everything posted so far, kept across drains.
    const std::vector<Event>& events() {
        for (auto& e : bus.drain()) {
            seen.push_back(std::move(e));
        }
        return seen;
    }
    template <typename T>
    std::vector<T> events_of() {
        std::vector<T> out;
        for (const auto& e : events()) {
            if (const T* t = std::get_if<T>(&e)) {
                out.push_back(*t);
            }
        }
        return out;
    }
    template <typename T>
    bool wait_events(std::size_t count, std::chrono::milliseconds limit = 20s) {
        return eventually([&] { return events_of<T>().size() >= count; }, limit);
    }
    std::vector<std::string> statuses() {
        std::vector<std::string> out;
        for (const auto& s : events_of<StatusChanged>()) {
            out.push_back(s.kind + ":" + s.text);
        }
        return out;
    }
    int logged(const std::string& line) const {
        int n = 0;
        for (const auto& l : log.lines()) {
            n += l == line;
        }
        return n;
    }
    // Ends the controller and every thread it started, so nothing more can happen.
    void finish() { ctl.reset(); }

    testing::AppFixture app;
    testing::LogCapture log;
    testing::Notifications tray;
    testing::FakeProcesses serato;
    testing::FakeDrives drives;
    testing::ScriptedDecider decider;
    OverlapCheck check;
    EventBus bus;
    std::vector<Event> seen;
    std::mutex opened_mutex;
    std::vector<std::string> opened;
    std::chrono::milliseconds check_interval = 50ms;
    bool sync_at_start = false; // the start's catch-up sync, off where a test counts its own syncs
    std::function<void(const std::string&)> shell_override;
    ObserverFactory observe_override;
    std::optional<std::pair<std::function<bool()>, std::function<void(bool, const std::string&)>>>
        autostart_override;
    std::unique_ptr<SharedRecords> records;
    std::unique_ptr<Controller> ctl;
};

// ---- start, pause, resume ----

TEST_F(ControllerTest, StartWatchesAndLogsWithoutSyncing) {
    make();
    EXPECT_EQ(tray.started, 1);
    EXPECT_TRUE(log.contains("INFO tolvane: Tolvane starting (frozen=True)"));
    EXPECT_TRUE(log.contains("INFO tolvane: Tolvane running"));
    EXPECT_EQ(statuses(), std::vector<std::string>{"watcher:Watcher: on"});
    finish();
    EXPECT_TRUE(events_of<SyncStarted>().empty());
    EXPECT_FALSE(crate_exists("A.crate"));
    EXPECT_EQ(tray.stopped, 1); // the controller shut down on its way out
}

TEST_F(ControllerTest, WatcherOnIsPostedEvenWhenNoRootExists) {
    make("", true, /*started=*/false);
    records->change_settings([&](Settings& cfg) {
        cfg["roots"] = json::array({{{"path", paths::from_fs(app.tree.path("gone"))}}});
    });
    ctl->start();
    ctl->settle_watch();
    EXPECT_EQ(statuses(),
              std::vector<std::string>{"watcher:Watcher: on - not watching " +
                                       paths::from_fs(app.tree.path("gone")) + " (missing)"});
}

TEST_F(ControllerTest, SyncNowWhilePausedOnlyLogs) {
    make();
    ctl->pause();
    EXPECT_TRUE(ctl->is_paused());
    EXPECT_TRUE(paused(load_state())); // saved at once
    ctl->sync_now();
    EXPECT_EQ(logged("INFO tolvane: sync requested while paused; ignoring"), 1);
    finish();
    EXPECT_TRUE(events_of<SyncStarted>().empty());
    EXPECT_EQ(tray.all(), std::vector<std::string>{"Tolvane paused"});
    EXPECT_FALSE(crate_exists("A.crate"));
}

TEST_F(ControllerTest, StartingPausedWatchesNothingUntilResumeCatchesUp) {
    app.tree.write(app.app_rel("state.json"), "{\"paused\": true}");
    make();
    EXPECT_TRUE(log.contains("INFO tolvane: starting paused"));
    EXPECT_EQ(statuses(), std::vector<std::string>{"paused:"});
    song("C/c1.mp3"); // no observer runs: nothing may follow this
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(events_of<SyncStarted>().empty());

    ctl->resume();
    EXPECT_FALSE(ctl->is_paused());
    EXPECT_FALSE(paused(load_state()));
    ASSERT_TRUE(wait_events<SyncFinished>(1));
    ctl->settle_watch();
    // The watcher's status comes once the folders are armed, after the resume's own.
    EXPECT_EQ(statuses(), (std::vector<std::string>{"paused:", "resumed:", "watcher:Watcher: on"}));
    EXPECT_TRUE(crate_exists("C.crate")); // the catch-up sync saw what changed while paused
    EXPECT_TRUE(log.contains("INFO tolvane: resumed"));
    EXPECT_EQ(tray.all(),
              (std::vector<std::string>{"Tolvane resumed",
                                        "Tolvane sync done: 3 created, 0 updated, 0 deleted\n"
                                        "3 crates updated: A, B, C"}));
}

// ---- the sync flow ----

TEST_F(ControllerTest, SyncWritesCratesSavesStateAndReportsInOrder) {
    make();
    ctl->sync_now();
    ASSERT_TRUE(wait_events<SyncFinished>(1));
    EXPECT_EQ(crate("A.crate").size(), 2u);
    EXPECT_EQ(crate("B.crate").size(), 1u);
    EXPECT_EQ(manifest(load_state()), (std::vector<std::string>{"A.crate", "B.crate"}));
    EXPECT_TRUE(load_state()["rename_map"].is_object());

    std::vector<std::string> order;
    for (const auto& e : events()) {
        std::visit(
            [&](const auto& ev) {
                using T = std::decay_t<decltype(ev)>;
                if constexpr (std::is_same_v<T, PlanReady>) {
                    order.push_back("PlanReady " + ev.source + " " +
                                    std::to_string(ev.plan->size()));
                } else if constexpr (std::is_same_v<T, SyncStarted>) {
                    order.push_back("SyncStarted " + std::to_string(ev.total));
                } else if constexpr (std::is_same_v<T, SyncFinished>) {
                    order.push_back("SyncFinished");
                }
            },
            e);
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{"PlanReady sync 2", "SyncStarted 2", "SyncFinished"}));
    EXPECT_EQ(events_of<SyncFinished>()[0].error, "");
    EXPECT_EQ(tray.all(),
              std::vector<std::string>{"Tolvane sync done: 2 created, 0 updated, 0 deleted\n"
                                       "2 crates updated: A, B"});
    // The tooltip may skip crates on the way, never the last: it ends at 2/2, then the result.
    const auto states = tray.states();
    const auto last_syncing =
        std::find_if(states.rbegin(), states.rend(), [](const TrayState& t) { return t.syncing; });
    ASSERT_NE(last_syncing, states.rend());
    EXPECT_EQ(tray_tooltip(*last_syncing), "Tolvane Pro \u2014 syncing 2/2");
    ASSERT_FALSE(states.empty());
    EXPECT_FALSE(states.back().syncing);
}

TEST_F(ControllerTest, UnchangedLibrarySendsNoNotificationAndNoBackup) {
    make();
    ctl->sync_now();
    ASSERT_TRUE(wait_events<SyncFinished>(1));
    const auto builds = list_snapshots(load_state()).size();
    ctl->sync_now();
    ASSERT_TRUE(wait_events<SyncFinished>(2));
    const auto second = events_of<SyncFinished>()[1];
    EXPECT_EQ(second.backup, "");
    EXPECT_EQ(second.error, "");
    EXPECT_EQ(list_snapshots(load_state()).size(), builds);
    EXPECT_EQ(tray.all().size(), 1u); // only the first sync's
}

// A start that is not paused catches up with music added while the program was closed: a sync,
// or with auto_sync off a preview of what is pending; a paused start does neither.
TEST_F(ControllerTest, AStartCatchesUpWithWhatChangedWhileClosed) {
    sync_at_start = true;
    make(R"(  "auto_sync": false)");
    ASSERT_TRUE(wait_events<PlanReady>(1));
    const auto preview = events_of<PlanReady>()[0];
    EXPECT_EQ(preview.source, "preview");
    EXPECT_EQ(preview.report->create.size(), 2u);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(crate_exists("A.crate")) << "a preview writes nothing";

    records->set_state_value("paused", true);
    ctl.reset();
    bus.drain();
    seen.clear();
    make();
    ctl->resume(); // the resumed sync is the only one
    ASSERT_TRUE(wait_events<SyncFinished>(1));
    EXPECT_TRUE(crate_exists("A.crate"));
    ctl.reset();

    app.tree.write("music/C/c1.mp3", "audio"); // copied in while closed
    bus.drain();
    seen.clear();
    make();
    ASSERT_TRUE(wait_events<SyncFinished>(1));
    EXPECT_TRUE(crate_exists("C.crate"));
    EXPECT_TRUE(log.contains("INFO tolvane: start-up sync"));
}

TEST_F(ControllerTest, AKeptStaleCrateStillCountsAsDeleted) {
    make();
    ctl->sync_now();
    ASSERT_TRUE(wait_events<SyncFinished>(1));
    fs::remove_all(app.tree.path("music/B"));
    decider.answer_delete(/*keep_it=*/true);
    ctl->sync_now();
    ASSERT_TRUE(wait_events<SyncFinished>(2));
    EXPECT_TRUE(crate_exists("B.crate"));
    EXPECT_EQ(tray.all().back(),
              "Tolvane sync done: 0 created, 0 updated, 1 deleted\n1 crate updated: B");
}

TEST_F(ControllerTest, CratesThatFailMakeTheSyncAFailureAndAreLogged) {
    make();
    app.tree.mkdir(subcrates_rel("A.crate/inside")); // a folder where the crate should go
    ctl->sync_now();
    ASSERT_TRUE(wait_events<SyncFinished>(1));
    const auto finished = events_of<SyncFinished>()[0];
    EXPECT_EQ(finished.error, "A.crate: it is a folder, not a crate file; left alone");
    EXPECT_EQ(finished.backup, "");
    EXPECT_EQ(tray.all(), std::vector<std::string>{"Tolvane sync failed: " + finished.error});
    const auto lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("ERROR tolvane.sync: crate failed: A.crate: ", 0) == 0;
    })) << ::testing::PrintToString(lines);
    EXPECT_TRUE(log.contains("INFO tolvane.sync: crate created: B.crate (1 tracks)"));
    // The crates that could be written are saved as managed.
    EXPECT_EQ(manifest(load_state()), std::vector<std::string>{"B.crate"});
}

// The DJ's own crate, which a music folder's crate would replace, is kept and the DJ is told;
// an answer to replace it takes it over.
TEST_F(ControllerTest, TheDjsOwnCrateIsKeptAndNotifiedUntilTheAnswerReplacesIt) {
    stored("A.crate", {"mine.mp3"});
    const std::string own = app.tree.read(subcrates_rel("A.crate"));
    const std::string folder = paths::from_fs(app.tree.path("music") / "A");
    make();
    ctl->sync_now();
    ASSERT_TRUE(wait_events<SyncFinished>(1));
    EXPECT_EQ(app.tree.read(subcrates_rel("A.crate")), own);
    EXPECT_EQ(tray.all(), (std::vector<std::string>{
                              "Kept your own crate A.crate (not made by Tolvane): the music "
                              "folder " +
                                  folder + " is not synced into it",
                              "Tolvane sync done: 1 created, 0 updated, 0 deleted\n"
                              "1 crate updated: B"}));
    EXPECT_EQ(events_of<PlanReady>()[0].report->own,
              (std::vector<OwnCrate>{{"A.crate", 2, folder}}));
    EXPECT_EQ(manifest(load_state()), std::vector<std::string>{"B.crate"});

    decider.answer_own_crate(/*replace=*/true);
    ctl->sync_now();
    ASSERT_TRUE(wait_events<SyncFinished>(2));
    EXPECT_EQ(crate("A.crate").size(), 2u);
    EXPECT_EQ(manifest(load_state()), (std::vector<std::string>{"A.crate", "B.crate"}));
}

TEST_F(ControllerTest, AMissingMusicFolderIsNotifiedAndItsCratesStay) {
    app.tree.write("usb/D/d1.mp3", "audio");
    const std::string usb = paths::from_fs(app.tree.path("usb"));
    make();
    records->change_settings([&](Settings& cfg) {
        cfg["roots"].push_back({{"path", usb}, {"as_crate", false}});
    });
    ctl->sync_now();
    ASSERT_TRUE(wait_events<SyncFinished>(1));
    ASSERT_TRUE(crate_exists("D.crate"));

    fs::rename(app.tree.path("usb"), app.tree.path("unplugged"));
    ctl->sync_now();
    ASSERT_TRUE(wait_events<SyncFinished>(2));
    EXPECT_TRUE(crate_exists("D.crate"));
    EXPECT_EQ(manifest(load_state()), (std::vector<std::string>{"A.crate", "B.crate", "D.crate"}));
    EXPECT_EQ(tray.all().back(),
              "Music folder not found: " + usb + " - its crates are kept until it is back");
    const auto plans = events_of<PlanReady>();
    ASSERT_EQ(plans.size(), 2u);
    EXPECT_TRUE(plans[1].report->delete_.empty());
    ASSERT_EQ(plans[1].warnings->size(), 1u);
    EXPECT_NE(plans[1].warnings->at(0).find("music folder not found: " + usb), std::string::npos);
    EXPECT_EQ(plans[1].report->kept,
              (std::vector<std::pair<std::string, std::string>>{
                  {"D.crate", "kept while music folder " + usb + " is not found"}}));

    // A sync that changes crates while the folder is away says both in one notification.
    app.tree.write("music/C/c1.mp3", "audio");
    const auto before = tray.all().size();
    ctl->sync_now();
    ASSERT_TRUE(wait_events<SyncFinished>(3));
    ASSERT_EQ(tray.all().size(), before + 1);
    EXPECT_EQ(tray.all().back(), "Tolvane sync done: 1 created, 0 updated, 0 deleted\n"
                                 "1 crate updated: C\n"
                                 "Music folder not found: " +
                                     usb + " - its crates are kept until it is back");
}

TEST_F(ControllerTest, AFailedSyncReportsAndKeepsItsChangesForTheNextSave) {
    make();
    // The state file cannot be replaced: the crates get written, the save fails.
    app.tree.mkdir(app.app_rel("state.json"));
    ctl->sync_now();
    ASSERT_TRUE(wait_events<SyncFinished>(1));
    // What failed, with the system's message.
    const std::string error = events_of<SyncFinished>()[0].error;
    EXPECT_EQ(error.rfind("the state could not be saved: ", 0), 0u) << error;
    EXPECT_EQ(tray.all(), std::vector<std::string>{"Tolvane sync failed: " + error});
    EXPECT_TRUE(log.contains("ERROR tolvane: sync failed"));
    EXPECT_TRUE(crate_exists("A.crate"));

    fs::remove_all(app.tree.path(app.app_rel("state.json")));
    ctl->pause(); // the next save of the state
    EXPECT_EQ(manifest(load_state()), (std::vector<std::string>{"A.crate", "B.crate"}));
    EXPECT_EQ(list_snapshots(load_state()).size(), 1u);
}

// A sync that changes nothing saves nothing of its own, but what a failed save left in memory
// is written by it, not lost at the next exit.
TEST_F(ControllerTest, AnUnchangedSyncWritesWhatAFailedSaveLeftInMemory) {
    make();
    app.tree.mkdir(app.app_rel("state.json"));
    ctl->sync_now();
    ASSERT_TRUE(wait_events<SyncFinished>(1));
    ASSERT_TRUE(crate_exists("A.crate"));

    fs::remove_all(app.tree.path(app.app_rel("state.json")));
    ctl->sync_now(); // nothing left to change
    ASSERT_TRUE(wait_events<SyncFinished>(2));
    EXPECT_EQ(events_of<SyncFinished>()[1].error, "");
    EXPECT_EQ(manifest(load_state()), (std::vector<std::string>{"A.crate", "B.crate"}));
}

// ---- the watcher ----

TEST_F(ControllerTest, WithAutoSyncOffABurstPostsOneChangesDetectedAndWritesNothing) {
    make("  \"auto_sync\": false");
    for (int i = 0; i < 5; ++i) {
        song("C/c" + std::to_string(i) + ".mp3");
    }
    ASSERT_TRUE(wait_events<ChangesDetected>(1));
    std::this_thread::sleep_for(1500ms); // longer than the quiet time: no second one
    EXPECT_EQ(events_of<ChangesDetected>().size(), 1u);
    EXPECT_TRUE(log.contains("INFO tolvane: changes detected; notifying UI"));
    finish();
    EXPECT_TRUE(events_of<SyncStarted>().empty());
    EXPECT_FALSE(crate_exists("C.crate"));
}

TEST_F(ControllerTest, WithAutoSyncOnAChangeSyncsAfterTheQuietTime) {
    make();
    song("C/c1.mp3");
    ASSERT_TRUE(wait_events<SyncFinished>(1));
    EXPECT_TRUE(crate_exists("C.crate"));
    EXPECT_TRUE(log.contains("INFO tolvane: changes detected; auto-sync triggered"));
}

// Serato's own saves, the program's crate writes and folders the walk never enters cannot change
// a plan: they trigger nothing, while Serato runs as at any time.
// A music folder moved away is no longer watched where it went, the status says so, and the
// folder made again is watched again: what it holds is synced, and so is a change in it.
TEST_F(ControllerTest, AMusicFolderMovedAwayAndMadeAgainIsWatchedAgain) {
    if (paths::native.windows()) {
        GTEST_SKIP() << "under Wine the change in the folder made again is not yet seen (open)";
    }
    make("  \"auto_sync\": false");
    const std::string music = paths::from_fs(app.tree.path("music"));
    fs::rename(app.tree.path("music"), app.tree.path("away"));
    ASSERT_TRUE(eventually([&] {
        return !statuses().empty() &&
               statuses().back() == "watcher:Watcher: on - not watching " + music + " (missing)";
    }));
    ASSERT_TRUE(wait_events<ChangesDetected>(1)); // its going is a change: its crates are kept
    app.tree.mkdir("music/D");
    ASSERT_TRUE(eventually([&] { return statuses().back() == "watcher:Watcher: on"; }));
    ASSERT_TRUE(wait_events<ChangesDetected>(2)); // its coming back is one too
    const int triggers = logged("INFO tolvane: changes detected; notifying UI");
    EXPECT_EQ(triggers, 2);
    song("D/d1.mp3");
    ASSERT_TRUE(eventually(
        [&] { return logged("INFO tolvane: changes detected; notifying UI") == triggers + 1; }));
    ctl->sync_now();
    ASSERT_TRUE(wait_events<SyncFinished>(1));
    EXPECT_TRUE(crate_exists("D.crate"));
}

TEST_F(ControllerTest, ChangesThatCannotChangeAPlanTriggerNothing) {
    struct Case {
        std::string subcrates;           // under the music root
        std::vector<std::string> writes; // under the music root
    };
    const Case cases[] = {
        {"music/_Serato_/Subcrates",
         {"_Serato_/History/Sessions/1.session", "_Serato_/database V2",
          "_Serato_/Subcrates/Mine.crate"}},
        {"music/Library/Subcrates", // not named _Serato_: the Subcrates folder is the library
         {"Library/Subcrates/Mine.crate", "Library/Subcrates/More.crate", "temp/t.mp3",
          "_stems/s.mp3", "New folder/n.mp3", "$RECYCLE.BIN/r.mp3"}},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subcrates);
        make("", true, /*started=*/false);
        const std::string library = paths::from_fs(app.tree.mkdir(c.subcrates));
        records->change_settings([&](Settings& cfg) { cfg["serato_subcrates"] = library; });
        serato.serato = true;
        decider.answer_serato("cancel");
        const int questions = decider.serato_questions();
        ctl->start();
        for (const auto& rel : c.writes) {
            song(rel);
        }
        std::this_thread::sleep_for(2s); // twice the quiet time
        EXPECT_EQ(decider.serato_questions(), questions);

        // The watcher was listening all along (a new folder: under Wine, changes inside folders
        // that existed when watching began go unreported).
        song("Fresh" + std::to_string(++round) + "/f.mp3");
        EXPECT_TRUE(decider.wait_for_serato_questions(questions + 1, 20s));
        finish();
        EXPECT_TRUE(events_of<SyncStarted>().empty());
        serato.serato = false;
    }
}

TEST_F(ControllerTest, TheProgramsOwnCrateWritesStartNoSecondSync) {
    make("", true, /*started=*/false);
    const std::string library = paths::from_fs(app.tree.mkdir("music/_Serato_/Subcrates"));
    records->change_settings([&](Settings& cfg) { cfg["serato_subcrates"] = library; });
    ctl->start();
    ctl->sync_now();
    ASSERT_TRUE(wait_events<SyncFinished>(1));
    ASSERT_TRUE(app.tree.exists("music/_Serato_/Subcrates/A.crate"));
    std::this_thread::sleep_for(2s); // twice the quiet time
    finish();
    EXPECT_EQ(events_of<SyncStarted>().size(), 1u);
}

// ---- Serato running ----

TEST_F(ControllerTest, SeratoAnswersDecideWhetherTheSyncRuns) {
    struct Case {
        std::string answer;
        bool writes;
        const char* line;
    };
    const Case cases[] = {
        {"sync", true, nullptr},
        {"cancel", false, "INFO tolvane: sync cancelled by user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        fs::remove_all(app.tree.path(subcrates_rel()));
        make();
        serato.serato = true;
        decider.answer_serato(c.answer);
        ctl->sync_now();
        finish();
        EXPECT_EQ(crate_exists("A.crate"), c.writes);
        if (c.line) {
            EXPECT_TRUE(log.contains(c.line));
        }
    }
}

TEST_F(ControllerTest, ThreeWaitsGiveExactlyOneSyncWhenSeratoCloses) {
    make();
    serato.serato = true;
    for (int i = 0; i < 3; ++i) {
        ctl->on_watcher_trigger(); // answered "wait"
    }
    EXPECT_EQ(decider.serato_questions(), 3);
    EXPECT_EQ(logged("INFO tolvane: Serato is running; sync queued until it closes"), 3);
    std::this_thread::sleep_for(200ms); // several checks, all still seeing Serato
    EXPECT_FALSE(crate_exists("A.crate"));
    EXPECT_TRUE(events_of<SyncStarted>().empty());
    EXPECT_TRUE(tray.all().empty()); // a waiting sync shows nothing but its log line

    serato.serato = false;
    ASSERT_TRUE(wait_events<SyncFinished>(1));
    finish();
    EXPECT_EQ(serato.checks_without_serato, 1); // one waiter served all three
    EXPECT_EQ(events_of<SyncStarted>().size(), 1u);
    EXPECT_EQ(logged("INFO tolvane: Serato closed; applying queued sync"), 1);
    EXPECT_TRUE(crate_exists("A.crate"));
}

TEST_F(ControllerTest, WithoutADeciderASyncQueuesBehindSerato) {
    make("", /*with_decider=*/false);
    serato.serato = true;
    ctl->sync_now();
    EXPECT_EQ(logged("INFO tolvane: Serato is running; sync queued until it closes"), 1);
    serato.serato = false;
    ASSERT_TRUE(wait_events<SyncFinished>(1));
    EXPECT_TRUE(crate_exists("A.crate"));
}

TEST_F(ControllerTest, APauseDropsAQueuedSync) {
    make();
    serato.serato = true;
    ctl->sync_now();
    ctl->sync_now();
    ctl->pause();
    serato.serato = false;
    // The one waiter sees Serato gone once more and ends without syncing.
    ASSERT_TRUE(eventually([&] { return serato.checks_without_serato >= 1; }));
    finish();
    EXPECT_TRUE(events_of<SyncStarted>().empty());
    EXPECT_EQ(logged("INFO tolvane: Serato closed; applying queued sync"), 0);
    EXPECT_FALSE(crate_exists("A.crate"));
}

TEST_F(ControllerTest, ThirtyWaitsShareOneWaiter) {
    check_interval = std::chrono::hours(1); // a waiter checks once, then sleeps
    make();
    serato.serato = true;
    for (int i = 0; i < 30; ++i) {
        ctl->on_watcher_trigger(); // one check each, answered "wait"
    }
    EXPECT_EQ(logged("INFO tolvane: Serato is running; sync queued until it closes"), 30);
    ASSERT_TRUE(eventually([&] { return serato.checks_with_serato >= 31; }));
    std::this_thread::sleep_for(300ms); // time for more waiters' first checks, were there any
    EXPECT_EQ(serato.checks_with_serato, 31);
}

// A sync that waits for its turn behind a running one looks again when its turn comes.
TEST_F(ControllerTest, ASyncWaitingForItsTurnLooksAgainAtPauseAndSerato) {
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        int questions; // Serato questions asked at its turn
        const char* line;
    };
    const Case cases[] = {
        {"Serato started",
         [&] {
             serato.serato = true;
             decider.answer_serato("cancel");
         },
         1, "INFO tolvane: sync cancelled by user"},
        {"paused", [&] { ctl->pause(); }, 0, "INFO tolvane: sync dropped: paused while it waited"},
    };
    int deletes = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        bus.drain();
        serato.serato = false;
        app.tree.write(app.app_rel("state.json"), "{\"manifest\": [\"Old.crate\"]}");
        stored("Old.crate", {"x.mp3"});
        make();
        decider.hold_deletes(true);
        ctl->sync_now(); // the first sync stops at the stale crate's question
        ASSERT_TRUE(decider.wait_for_delete_question(20s, ++deletes));
        ctl->sync_now(); // Serato is not running: this one waits for its turn
        const int questions = decider.serato_questions();
        c.meanwhile();
        decider.hold_deletes(false);
        ASSERT_TRUE(eventually([&] { return logged(c.line) == 1; }));
        finish();
        EXPECT_EQ(events_of<SyncStarted>().size(), 1u);
        EXPECT_EQ(decider.serato_questions(), questions + c.questions);
        EXPECT_EQ(logged(c.line), 1);
        decider.answer_serato("wait");
    }
}

TEST_F(ControllerTest, APauseWhileTheSeratoQuestionIsOpenDropsTheSync) {
    for (const std::string answer : {"sync", "wait"}) {
        SCOPED_TRACE(answer);
        seen.clear();
        bus.drain();
        app.tree.write(app.app_rel("state.json"), "{}");
        make();
        serato.serato = true;
        decider.answer_serato(answer);
        decider.hold_serato(true);
        const int questions = decider.serato_questions();
        std::thread asking([&] { ctl->sync_now(); });
        ASSERT_TRUE(decider.wait_for_serato_questions(questions + 1, 20s));
        ctl->pause();
        decider.hold_serato(false);
        asking.join();
        serato.serato = false;
        std::this_thread::sleep_for(300ms); // several checks, had a waiter been started
        finish();
        EXPECT_TRUE(events_of<SyncStarted>().empty());
        EXPECT_FALSE(crate_exists("A.crate"));
        // The pause took the question back: its late answer counts for nothing.
        EXPECT_EQ(logged("INFO tolvane: Serato question withdrawn: paused"),
                  answer == "sync" ? 1 : 2);
    }
}

// Requests while a Serato question is open join it: plain syncs return at once and are covered by
// its answer, a window write waits for that same answer; no second question is asked.
TEST_F(ControllerTest, RequestsWhileTheSeratoQuestionIsOpenJoinIt) {
    for (const std::string answer : {"sync", "cancel"}) {
        SCOPED_TRACE(answer);
        seen.clear();
        bus.drain();
        fs::remove_all(app.tree.path(subcrates_rel()));
        app.tree.write(app.app_rel("state.json"), "{}");
        make();
        ctl->preview();
        ASSERT_TRUE(wait_events<PlanReady>(1));
        serato.serato = true;
        decider.answer_serato(answer);
        decider.hold_serato(true);
        const int questions = decider.serato_questions();
        std::thread asking([&] { ctl->sync_now(); });
        ASSERT_TRUE(decider.wait_for_serato_questions(questions + 1, 20s));
        std::vector<std::thread> triggers;
        std::atomic<int> returned{0};
        for (int i = 0; i < 20; ++i) {
            triggers.emplace_back([&] {
                ctl->on_watcher_trigger();
                ++returned;
            });
        }
        ASSERT_TRUE(eventually([&] { return returned == 20; })) << "joined without waiting";
        const std::string waiting =
            "INFO tolvane: Serato question already open; waiting for its answer";
        const int waited = logged(waiting);
        ctl->apply_preview(); // waits on a worker for the same answer
        ASSERT_TRUE(eventually([&] { return logged(waiting) == waited + 1; }));
        EXPECT_EQ(decider.serato_questions(), questions + 1);
        decider.hold_serato(false);
        asking.join();
        for (auto& t : triggers) {
            t.join();
        }
        std::this_thread::sleep_for(200ms);
        finish();
        EXPECT_EQ(decider.serato_questions(), questions + 1);
        // "sync": the asker's sync covers the joined ones, and the window's apply runs too.
        EXPECT_EQ(events_of<SyncStarted>().size(), answer == "sync" ? 2u : 0u);
        EXPECT_EQ(crate_exists("A.crate"), answer == "sync");
    }
}

TEST_F(ControllerTest, SeratoClosingWithdrawsTheOpenQuestionAndTheSyncRuns) {
    make();
    serato.serato = true;
    decider.answer_serato("cancel"); // comes too late to count
    decider.hold_serato(true);
    std::thread asking([&] { ctl->sync_now(); });
    ASSERT_TRUE(decider.wait_for_serato_questions(1, 20s));
    serato.serato = false;
    ASSERT_TRUE(eventually(
        [&] { return logged("INFO tolvane: Serato question withdrawn: Serato closed"); }));
    decider.hold_serato(false);
    asking.join();
    ASSERT_TRUE(wait_events<SyncFinished>(1));
    EXPECT_TRUE(crate_exists("A.crate"));
    EXPECT_EQ(logged("INFO tolvane: sync cancelled by user"), 0);
}

// ---- shell and autostart ----

TEST_F(ControllerTest, ShellOpensAndTheirFailures) {
    make();
    fs::remove(app.tree.path(app.app_rel("config.json")));
    ctl->open_config(); // writes the defaults first
    ASSERT_TRUE(app.tree.exists(app.app_rel("config.json")));
    EXPECT_EQ(load_config()["snapshot_limit"], default_config()["snapshot_limit"]);
    ctl->open_log();
    ctl->open_subcrates();
    EXPECT_EQ(opened, (std::vector<std::string>{config_path(), log_path(),
                                                serato_subcrates(records->settings())}));

    fs::remove_all(app.tree.path(subcrates_rel()));
    ctl->open_subcrates();
    EXPECT_EQ(opened.size(), 3u);
    EXPECT_EQ(tray.all(), std::vector<std::string>{"Subcrates folder not found"});
}

TEST_F(ControllerTest, AFailedShellOpenIsLoggedAndNotified) {
    shell_override = [](const std::string& path) {
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                "no program for " + path);
    };
    make();
    ctl->open_log();
    ctl->open_config();
    // The path and the system's reason.
    const std::string reason = std::make_error_code(std::errc::no_such_file_or_directory).message();
    EXPECT_EQ(tray.all(),
              (std::vector<std::string>{"Could not open " + log_path() + ": no program for " +
                                            log_path() + ": " + reason,
                                        "Could not open " + config_path() + ": no program for " +
                                            config_path() + ": " + reason}));
    EXPECT_TRUE(log.contains("ERROR tolvane: cannot open the log file"));
}

TEST_F(ControllerTest, ToggleAutostartTwice) {
    testing::ScopedAppData env(paths::from_fs(app.tree.path("appdata")),
                               paths::from_fs(app.tree.path("home")));
    const auto saved_xdg = platform::get_env("XDG_CONFIG_HOME");
    platform::set_env("XDG_CONFIG_HOME", std::nullopt);
    platform::set_autostart(false, "unused");
    make();
    EXPECT_FALSE(ctl->autostart_enabled());
    ctl->toggle_autostart();
    EXPECT_TRUE(ctl->autostart_enabled());
    EXPECT_EQ(platform::autostart_command(), "\"" + platform::self_exe_path() + "\"");
    ctl->toggle_autostart();
    EXPECT_FALSE(ctl->autostart_enabled());
    EXPECT_EQ(tray.all(), (std::vector<std::string>{"Start with Windows enabled",
                                                    "Start with Windows disabled"}));
    platform::set_env("XDG_CONFIG_HOME", saved_xdg);
}

TEST_F(ControllerTest, AutostartFailures) {
    autostart_override = {
        []() -> bool { throw std::runtime_error("access denied"); },
        [](bool, const std::string&) { throw std::runtime_error("access denied"); }};
    make();
    EXPECT_FALSE(ctl->autostart_enabled());
    ctl->toggle_autostart();
    EXPECT_EQ(tray.all(), std::vector<std::string>{"Could not change Start with Windows"});
    EXPECT_TRUE(log.contains("ERROR tolvane: cannot change Start with Windows"));
}

// ---- drives ----

TEST_F(ControllerTest, TheDriveMonitorRunsOnlyWhileAutoSyncWatches) {
    make("  \"watch_new_drives\": true");
    auto attach = [&](const std::string& letter) {
        app.tree.write("drives/" + letter + "/Music/House/h.mp3", "audio");
        drives.attach(letter, DRIVE_REMOVEABLE, paths::from_fs(app.tree.path("drives/" + letter)));
    };
    attach("E");
    const std::string mirrored_e =
        paths::native.windows()
            ? "Mirrored drive E\\ (1 crates)"
            : "Mirrored drive " + paths::from_fs(app.tree.path("drives/E")) + " (1 crates)";
    ASSERT_TRUE(eventually([&] { return !tray.all().empty(); }));
    EXPECT_EQ(tray.all(), std::vector<std::string>{mirrored_e});

    ctl->pause();
    attach("F");
    std::this_thread::sleep_for(300ms); // several polls' worth: no monitor runs
    EXPECT_FALSE(app.tree.exists("drives/F/_Serato_"));

    ctl->save_settings(json{{"auto_sync", false}}); // paused: watching does not start
    ctl->resume();                                  // auto_sync off: still no monitor
    attach("G");
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(app.tree.exists("drives/G/_Serato_"));

    ctl->save_settings(json{{"auto_sync", true}});
    attach("H");
    ASSERT_TRUE(
        eventually([&] { return app.tree.exists("drives/H/_Serato_/Subcrates/House.crate"); }));
}

// ---- preview, apply, clean rebuild ----

TEST_F(ControllerTest, PreviewWritesNothingAndApplyPreviewAppliesItOnce) {
    make();
    ctl->apply_preview();
    EXPECT_EQ(logged("INFO tolvane: apply preview: no pending plan"), 1);

    ctl->preview();
    ASSERT_TRUE(wait_events<PlanReady>(1));
    EXPECT_EQ(events_of<PlanReady>()[0].source, "preview");
    EXPECT_EQ(events_of<PlanReady>()[0].report->create.size(), 2u);
    EXPECT_FALSE(crate_exists("A.crate"));

    song("C/c1.mp3"); // after the preview: the applied plan is the previewed one
    ctl->apply_preview();
    ASSERT_TRUE(wait_events<SyncFinished>(1));
    const auto ready = events_of<PlanReady>();
    ASSERT_EQ(ready.size(), 2u);
    EXPECT_EQ(ready[1].source, "sync");
    EXPECT_TRUE(ready[1].warnings->empty());
    EXPECT_TRUE(crate_exists("A.crate"));
    EXPECT_FALSE(crate_exists("C.crate"));

    ctl->apply_preview(); // forgotten after the successful run
    EXPECT_EQ(logged("INFO tolvane: apply preview: no pending plan"), 2);
}

TEST_F(ControllerTest, WindowCommandsRunWhilePausedAndAskAboutSeratoFirst) {
    make();
    ctl->pause();
    serato.serato = true;
    decider.answer_serato("sync");
    ctl->preview();
    ASSERT_TRUE(wait_events<PlanReady>(1));
    EXPECT_EQ(decider.serato_questions(), 0); // a preview writes nothing

    fs::remove(app.tree.path(app.app_rel("state.json")));
    app.tree.mkdir(app.app_rel("state.json")); // this apply fails at its save
    ctl->apply_preview();
    ASSERT_TRUE(wait_events<SyncFinished>(1));
    EXPECT_EQ(events_of<SyncFinished>()[0].error.rfind("the state could not be saved: ", 0), 0u);

    fs::remove_all(app.tree.path(app.app_rel("state.json")));
    ctl->apply_preview(); // the failed run kept the plan
    ASSERT_TRUE(wait_events<SyncFinished>(2));
    EXPECT_EQ(events_of<SyncFinished>()[1].error, "");
    ctl->clean_rebuild();
    ASSERT_TRUE(wait_events<SyncFinished>(3));
    EXPECT_EQ(events_of<SyncFinished>()[2].error, "");
    EXPECT_EQ(decider.serato_questions(), 3); // each write asked before it wrote
    EXPECT_EQ(manifest(load_state()), (std::vector<std::string>{"A.crate", "B.crate"}));
    EXPECT_TRUE(paused(load_state()));
}

// The window's writes meet a running Serato as the tray's Sync now does; queued, they run once
// Serato has closed, also while paused, unless a pause comes after them.
TEST_F(ControllerTest, WindowWritesWaitForSeratoOrAreCancelled) {
    struct Case {
        const char* name;
        bool clean;
        std::string answer;
        bool pause_after;
        std::vector<std::string> lines;
        const char* ran; // the source of the plan that ran, or nothing
    };
    const Case cases[] = {
        {"apply, cancel",
         false,
         "cancel",
         false,
         {"INFO tolvane: sync cancelled by user"},
         nullptr},
        {"clean, cancel",
         true,
         "cancel",
         false,
         {"INFO tolvane: clean rebuild cancelled by user"},
         nullptr},
        {"apply, wait",
         false,
         "wait",
         false,
         {"INFO tolvane: Serato is running; sync queued until it closes",
          "INFO tolvane: Serato closed; applying queued sync"},
         "sync"},
        {"clean, wait",
         true,
         "wait",
         false,
         {"INFO tolvane: Serato is running; clean rebuild queued until it closes",
          "INFO tolvane: Serato closed; running queued clean rebuild"},
         "clean"},
        {"clean, wait, then paused",
         true,
         "wait",
         true,
         {"INFO tolvane: Serato is running; clean rebuild queued until it closes"},
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        bus.drain();
        std::vector<int> before;
        for (const auto& line : c.lines) {
            before.push_back(logged(line));
        }
        fs::remove_all(app.tree.path(subcrates_rel()));
        app.tree.write(app.app_rel("state.json"), "{\"paused\": true}");
        make();
        serato.serato = true;
        decider.answer_serato(c.answer);
        const int questions = decider.serato_questions();
        if (c.clean) {
            ctl->clean_rebuild();
        } else {
            ctl->preview();
            ASSERT_TRUE(wait_events<PlanReady>(1));
            ctl->apply_preview();
        }
        ASSERT_TRUE(decider.wait_for_serato_questions(questions + 1, 20s));
        ASSERT_TRUE(eventually([&] { return logged(c.lines[0]) == before[0] + 1; }));
        if (c.pause_after) {
            ctl->pause();
        }
        std::this_thread::sleep_for(200ms); // several checks of the waiter, had one started
        EXPECT_FALSE(crate_exists("A.crate")) << "nothing written while Serato runs";
        serato.serato = false;
        if (c.ran) {
            ASSERT_TRUE(wait_events<SyncFinished>(1));
            EXPECT_EQ(events_of<PlanReady>().back().source, c.ran);
            EXPECT_TRUE(crate_exists("A.crate"));
        }
        std::this_thread::sleep_for(200ms);
        finish();
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(logged(c.lines[i]), before[i] + 1) << c.lines[i];
        }
        EXPECT_EQ(events_of<SyncStarted>().size(), c.ran ? 1u : 0u);
        EXPECT_EQ(crate_exists("A.crate"), c.ran != nullptr);
    }
}

TEST_F(ControllerTest, ApplyingAnEmptyPreviewDeletesNothing) {
    fs::remove_all(app.tree.path("music"));
    app.tree.mkdir("music");
    stored("Old.crate", {"x.mp3"});
    make("", true, false);
    records->change_state([](AppState& s) { s["manifest"] = json::array({"Old.crate"}); });
    ctl->preview();
    ASSERT_TRUE(wait_events<PlanReady>(1));
    ctl->apply_preview();
    EXPECT_EQ(logged("INFO tolvane: apply preview: no pending plan"), 1);
    finish();
    EXPECT_TRUE(crate_exists("Old.crate"));
}

TEST_F(ControllerTest, AConfirmedCleanRebuildOverUnchangedCratesBacksUp) {
    make();
    ctl->sync_now();
    ASSERT_TRUE(wait_events<SyncFinished>(1));
    ctl->clean_rebuild();
    ASSERT_TRUE(wait_events<SyncFinished>(2));
    EXPECT_EQ(events_of<PlanReady>()[1].source, "clean");
    EXPECT_NE(events_of<SyncFinished>()[1].backup, "");
    EXPECT_EQ(tray.all().back(), "Tolvane backed up and cleaned crates");
    EXPECT_EQ(crate("A.crate").size(), 2u);
}

// ---- duplicates ----

TEST_F(ControllerTest, DuplicateScanAndRemoval) {
    stored("One.crate", {"music/x/song.mp3", "music/keep.mp3"});
    stored("Two.crate", {"music/y/song.mp3", "music/z/other.mp3"});
    make();
    ctl->scan_duplicates();
    ASSERT_TRUE(wait_events<DuplicatesScanned>(1));
    const auto groups = events_of<DuplicatesScanned>()[0].groups;
    ASSERT_EQ(groups->size(), 1u);
    EXPECT_EQ(groups->at(0).tracks.size(), 2u);

    Removals removals;
    removals["One"] = {"music/x/song.mp3"};
    removals["Two"] = {"music/y/song.mp3", "music/gone.mp3"}; // one of them already gone
    serato.serato = true;
    ctl->remove_duplicates(removals);
    ASSERT_TRUE(eventually([&] { return !tray.all().empty(); }));
    EXPECT_EQ(tray.all(), std::vector<std::string>{"Close Serato before removing duplicates"});
    EXPECT_EQ(crate("One.crate").size(), 2u);

    serato.serato = false;
    ctl->remove_duplicates(removals);
    const std::string done = "Removed 3 duplicate reference(s) from crates";
    ASSERT_TRUE(eventually([&] { return tray.all().size() == 2; }));
    EXPECT_EQ(tray.all()[1], done);
    EXPECT_EQ(statuses().back(), "sync:" + done);
    EXPECT_EQ(crate("One.crate"), std::vector<std::string>{"music/keep.mp3"});
    EXPECT_EQ(crate("Two.crate"), std::vector<std::string>{"music/z/other.mp3"});
}

// ---- snapshots ----

TEST_F(ControllerTest, RestoreAnnouncesTheBuildWithFourDigits) {
    make();
    for (int n = 1; n <= 6; ++n) {
        app.tree.mkdir(app.app_rel("builds/000" + std::to_string(n)));
    }
    stored("Mine.crate", {"music/m.mp3"});
    ctl->sync_now(); // takes build 7 before writing
    ASSERT_TRUE(wait_events<SyncFinished>(1));
    ASSERT_EQ(ctl->list_versions().back().build, 7);
    ctl->restore(7);
    ASSERT_TRUE(wait_events<Restored>(1));
    EXPECT_EQ(events_of<Restored>()[0].build, 7);
    EXPECT_EQ(tray.all().back(), "Subcrates restored to build 0007");
    EXPECT_EQ(list_snapshots(load_state()).size(), 2u); // the safety snapshot, saved
}

// What a command line prints, kept.
class PrintedOutput final : public CommandOutput {
public:
    void out(std::string_view text) override { out_text += text; }
    void err(std::string_view text) override { err_text += text; }
    std::string out_text, err_text;
};

// A command line's --list-versions, carried out by the running desktop, prints what it prints
// in a process of its own: a build on disk that the state does not list included.
TEST_F(ControllerTest, TheChannelListsVersionsAsTheCommandLineDoes) {
    make();
    ctl->sync_now();
    ASSERT_TRUE(wait_events<SyncFinished>(1));
    const std::string archive = ctl->list_versions().front().path;
    app.tree.mkdir(app.app_rel("builds/0005"));
    fs::copy_file(paths::to_fs(archive), app.tree.path(app.app_rel("builds/0005/Subcrates.zip")));
    PrintedOutput printed;
    ChannelRequest request;
    request.command = ChannelCommand::list_versions;
    EXPECT_EQ(ctl->carry_out(request, printed), 0);
    EXPECT_EQ(printed.err_text, "");
    EXPECT_EQ(printed.out_text.rfind("build 0005  ", 0), 0u) << printed.out_text;
    EXPECT_NE(printed.out_text.find("(found on disk; its record is missing)\nbuild 0001  "),
              std::string::npos)
        << printed.out_text;
    finish();
    EXPECT_EQ(testing::run_tolvane({"--list-versions"}).out, printed.out_text);
    EXPECT_EQ(list_snapshots(load_state()).size(), 1u); // listing lists nothing again
}

// A mirrored drive's snapshot, taken before the mirror first changed its library, is listed
// with the drive and undone through the one restore, only while the drive is attached; the
// command line and the running desktop say the same.
TEST_F(ControllerTest, ADrivesSnapshotIsListedWithItAndUndoneWhileItIsAttached) {
    make();
    const std::string garage = build_crate_bytes({"Old/1.mp3", "Old/2.mp3", "Old/3.mp3"});
    app.tree.write("drives/E/Music/House/a.mp3", "audio");
    app.tree.write("drives/E/_Serato_/Subcrates/Garage.crate", garage);
    const std::string root = paths::from_fs(app.tree.path("drives/E"));
    DriveMonitor monitor(*records, nullptr, nullptr, 8.0, drives);
    drives.attach("E", DRIVE_REMOVEABLE, root, "uuid 4444");
    monitor.tick();
    ASSERT_TRUE(app.tree.exists("drives/E/_Serato_/Subcrates/House.crate"));
    const std::string name = paths::native.windows() ? "E" : root;
    const std::string shown = paths::native.windows() ? "E\\" : root;

    const auto carry = [&](ChannelCommand command, const std::string& argument = "") {
        PrintedOutput printed;
        ChannelRequest request;
        request.command = command;
        request.argument = argument;
        const int status = ctl->carry_out(request, printed);
        return std::pair<int, std::string>(status, printed.out_text + printed.err_text);
    };
    const auto [listed, listing] = carry(ChannelCommand::list_versions);
    EXPECT_EQ(listed, 0);
    const std::regex drive_lines("Drive " +
                                 std::regex_replace(shown, std::regex(R"([\\.])"), R"(\$&)") +
                                 R"( \(uuid 4444\); undo with --undo .*:BUILD\n)"
                                 R"(  build 0001  \S+ \S+  .*Subcrates\.zip\n)");
    EXPECT_TRUE(std::regex_match(listing, drive_lines)) << listing;
    EXPECT_NE(listing.find("--undo " + name + ":BUILD\n"), std::string::npos) << listing;

    const auto [undone, said] = carry(ChannelCommand::undo, name + ":1");
    EXPECT_EQ(undone, 0) << said;
    EXPECT_EQ(said, "Restored the subcrates of drive " + shown +
                        " to build 0001. Restart Serato to see the change.\n");
    EXPECT_FALSE(app.tree.exists("drives/E/_Serato_/Subcrates/House.crate"));
    EXPECT_EQ(app.tree.read("drives/E/_Serato_/Subcrates/Garage.crate"), garage);
    const AppState saved = load_state();
    const auto& record = saved["drive_libraries"]["uuid 4444"];
    EXPECT_TRUE(manifest(record).empty());        // the DJ's own crate is still the DJ's
    EXPECT_EQ(list_snapshots(record).size(), 2u); // the safety snapshot holds House.crate
    EXPECT_TRUE(list_snapshots(saved).empty());   // the library's own builds are not touched

    drives.detach("E");
    const auto [refused, why] = carry(ChannelCommand::undo, name + ":2");
    EXPECT_EQ(refused, 2);
    EXPECT_NE(why.find("restore failed: no drive is attached at " + name +
                       "; attach it, then rerun with --undo\n"),
              std::string::npos)
        << why;
    const auto [detached_status, detached_listing] = carry(ChannelCommand::list_versions);
    EXPECT_EQ(detached_listing.rfind("Drive uuid 4444, not attached\n  build 0002  ", 0), 0u)
        << detached_listing;
    const auto notes = tray.all().size();
    ctl->restore_drive("uuid 4444", 2);
    ASSERT_TRUE(eventually([&] { return tray.all().size() > notes; }));
    EXPECT_EQ(tray.all().back(),
              "Drive uuid 4444 is not attached - attach it to restore its crates");
    EXPECT_FALSE(app.tree.exists("drives/E/_Serato_/Subcrates/House.crate"));

    finish();
    // A command line of its own sees no drive at that name either, and says the same.
    EXPECT_EQ(testing::run_tolvane({"--list-versions"}).out, detached_listing);
    auto alone = testing::run_tolvane({"--undo", name + ":2"});
    alone.out.erase(std::remove(alone.out.begin(), alone.out.end(), '\r'), alone.out.end());
    EXPECT_EQ(alone.exit_code, 2);
    EXPECT_EQ(alone.out, why);
}

TEST_F(ControllerTest, RestoreWhileSeratoRuns) {
    struct Case {
        std::optional<std::string> answer; // nothing: no decider
        std::string message;
    };
    const Case cases[] = {
        {"wait", "Restore cancelled - close Serato first"},
        {"cancel", "Restore cancelled - close Serato first"},
        {std::nullopt, "Close Serato before restoring"},
        {"sync", "no snapshots have been taken yet"}, // goes ahead, and the store refuses
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.value_or("no decider"));
        make("", c.answer.has_value());
        serato.serato = true;
        decider.answer_serato(c.answer.value_or("wait"));
        const auto before = tray.all().size();
        ctl->restore();
        ASSERT_TRUE(eventually([&] { return tray.all().size() > before; }));
        finish();
        ASSERT_EQ(tray.all().size(), before + 1);
        EXPECT_EQ(tray.all().back(), c.message);
    }
    EXPECT_TRUE(log.contains("WARNING tolvane: restore failed: no snapshots have been taken yet"));
}

TEST_F(ControllerTest, RestoreRefusalsAndFailures) {
    make();
    ctl->sync_now();
    ASSERT_TRUE(wait_events<SyncFinished>(1));
    const std::string archive = ctl->list_versions().back().path;
    auto restore_and_wait = [&](std::optional<std::int64_t> build) {
        const auto before = tray.all().size();
        ctl->restore(build);
        EXPECT_TRUE(eventually([&] { return tray.all().size() > before; }));
        return tray.all().back();
    };

    EXPECT_EQ(restore_and_wait(42), "no snapshot found for build 0042");
    EXPECT_TRUE(log.contains("WARNING tolvane: restore failed: no snapshot found for build 0042"));

    platform::write_file_in_place(paths::to_fs(archive), "not a zip archive");
    const std::string damaged = restore_and_wait(1);
    EXPECT_EQ(damaged.rfind("Restore failed: snapshot zip damaged: " + archive, 0), 0u) << damaged;
    EXPECT_TRUE(log.contains("ERROR tolvane: restore failed"));

    fs::remove(paths::to_fs(archive));
    EXPECT_EQ(restore_and_wait(1), "snapshot zip missing: " + archive);
    EXPECT_TRUE(crate_exists("A.crate")); // nothing was deleted by any of them
    EXPECT_TRUE(events_of<Restored>().empty());
}

TEST_F(ControllerTest, ARestoreThatChangedNothingLeavesNoBuildBehindAndItsRetryRestores) {
    stored("Mine.crate", {"music/m.mp3"});
    make();
    ctl->sync_now(); // build 1 holds Mine.crate
    ASSERT_TRUE(wait_events<SyncFinished>(1));
    fs::remove(app.tree.path(subcrates_rel("Mine.crate")));
    app.tree.mkdir(subcrates_rel("Mine.crate/inside")); // stands where the member must go
    const auto notes = tray.all().size();
    ctl->restore(std::nullopt);
    ASSERT_TRUE(eventually([&] { return tray.all().size() > notes; }));
    EXPECT_EQ(tray.all().back().rfind("cannot restore Mine.crate: ", 0), 0u) << tray.all().back();
    EXPECT_EQ(list_snapshots(load_state()).size(), 1u); // saved as it was before the attempt
    EXPECT_EQ(ctl->list_versions().size(), 1u);
    EXPECT_FALSE(app.tree.exists(app.app_rel("builds/0002")));

    fs::remove_all(app.tree.path(subcrates_rel("Mine.crate")));
    ctl->restore(std::nullopt);
    ASSERT_TRUE(wait_events<Restored>(1));
    EXPECT_EQ(events_of<Restored>()[0].build, 1);
    EXPECT_EQ(crate("Mine.crate"), std::vector<std::string>{"music/m.mp3"});
}

// ---- settings ----

// Save applies what it saved: a music folder added is watched at once, with the quiet time saved
// beside it, also after a pause and a resume.
TEST_F(ControllerTest, SavedMusicFoldersAreWatchedAtOnce) {
    for (const bool pause_between : {false, true}) {
        SCOPED_TRACE(pause_between ? "paused and resumed after the save" : "saved while running");
        const std::string more = pause_between ? "later" : "more";
        app.tree.mkdir(more);
        make();
        if (pause_between) {
            ctl->pause();
        }
        json roots = records->settings()["roots"];
        roots.push_back({{"path", paths::from_fs(app.tree.path(more))}, {"as_crate", false}});
        ctl->save_settings(json{{"roots", roots}, {"debounce_seconds", 0}});
        ctl->settle_watch();
        EXPECT_TRUE(log.contains("INFO tolvane: settings saved"));
        EXPECT_EQ(load_config()["roots"], roots);
        if (pause_between) {
            ctl->resume();
            ctl->settle_watch();
            ASSERT_TRUE(wait_events<SyncFinished>(1));
        }
        const std::size_t synced = events_of<SyncFinished>().size();
        app.tree.write(more + "/E/e1.mp3", "audio");
        ASSERT_TRUE(wait_events<SyncFinished>(synced + 1)) << "the new music folder is not watched";
        EXPECT_TRUE(eventually([&] { return crate_exists("E.crate"); }));
    }
}

TEST_F(ControllerTest, ReloadConfigReplacesTheLiveSettings) {
    make();
    json cfg = load_config();
    cfg["snapshot_limit"] = 3;
    save_config(cfg);
    EXPECT_EQ(ctl->reload_config()["snapshot_limit"], 3);
    EXPECT_EQ(records->settings()["snapshot_limit"], 3);
}

// ---- many threads ----

TEST_F(ControllerTest, ManySyncRequestsAtOnceNeverOverlap) {
    make();
    records->change_state([](AppState&) {}); // state.json exists from the start
    std::atomic<bool> reading{true};
    std::atomic<int> bad_reads{0}, good_reads{0};
    std::string first_bad; // written by the reader only, read after it has ended
    std::thread reader([&] {
        while (reading) {
            try {
                const auto text = platform::read_file(paths::to_fs(state_path()));
                if (json::parse(text).is_object()) {
                    ++good_reads;
                    continue;
                }
                first_bad = first_bad.empty() ? "not an object: " + text : first_bad;
            } catch (const std::exception& e) {
                first_bad = first_bad.empty() ? e.what() : first_bad;
            }
            ++bad_reads;
        }
    });
    std::vector<std::thread> callers;
    for (int t = 0; t < 5; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                ctl->sync_now();
            }
        });
    }
    for (auto& t : callers) {
        t.join();
    }
    finish(); // every worker has ended
    reading = false;
    reader.join();

    const int runs = static_cast<int>(events_of<SyncStarted>().size());
    const int merged = logged("INFO tolvane: sync already waiting to run; request merged into it");
    EXPECT_EQ(runs + merged, 50);
    EXPECT_GE(runs, 1);
    EXPECT_EQ(check.applies(), runs);
    EXPECT_FALSE(check.overlapped());
    EXPECT_EQ(bad_reads, 0) << first_bad;
    EXPECT_GT(good_reads, 0);
    EXPECT_EQ(manifest(load_state()), (std::vector<std::string>{"A.crate", "B.crate"}));
}

// Pause and resume from two threads at once (the tray and the window): every round ends in one
// of the two states, with the saved flag, the watching and the last status to match.
TEST_F(ControllerTest, PauseAndResumeAtOnceAlwaysEndConsistent) {
    testing::CountedObservers counted;
    observe_override = [&](const std::string& root, platform::ChangeCallback cb) {
        return counted(root, std::move(cb));
    };
    make();
    serato.serato = true;
    decider.answer_serato("cancel"); // resume's own sync asks and stops there
    const int rounds = paths::native.windows() ? 300 : 3000;
    int inconsistent = 0;
    std::string first;
    for (int round = 0; round < rounds; ++round) {
        std::atomic<int> ready{0};
        auto together = [&](void (Controller::*step)()) {
            return std::thread([&, step] {
                ++ready;
                while (ready < 2) {
                    std::this_thread::yield();
                }
                (ctl.get()->*step)();
            });
        };
        std::thread a = together(&Controller::pause);
        std::thread b = together(&Controller::resume);
        a.join();
        b.join();
        ctl->settle_watch();
        std::string last;
        for (const auto& e : bus.drain()) {
            const auto* status = std::get_if<StatusChanged>(&e);
            if (status && status->kind != "watcher") {
                last = status->kind;
            }
        }
        const bool is_paused = ctl->is_paused();
        const bool consistent = paused(load_state()) == is_paused &&
                                counted.running() == (is_paused ? 0 : 1) &&
                                last == (is_paused ? "paused" : "resumed");
        if (!consistent && inconsistent++ == 0) {
            first = "round " + std::to_string(round) + ": paused " + std::to_string(is_paused) +
                    ", observers " + std::to_string(counted.running()) + ", last status " + last;
        }
    }
    EXPECT_EQ(inconsistent, 0) << first;
}

// ---- another run of the program ----

bool in_manifest(const std::string& file) {
    const auto m = manifest(load_state());
    return std::find(m.begin(), m.end(), file) != m.end();
}

TEST_F(ControllerTest, AQuestionLeftOpenNeverStallsACommandLineSyncAndNeitherLosesTheOther) {
    make();
    ctl->sync_now();
    ASSERT_TRUE(wait_events<SyncFinished>(1));
    // B goes: the desktop's next sync asks whether B.crate may go, and nobody answers yet.
    fs::remove_all(app.tree.path("music/B"));
    decider.hold_deletes(true);
    ctl->sync_now();
    ASSERT_TRUE(decider.wait_for_delete_question(20s));
    // Meanwhile the command line syncs a new folder: it does not wait for the open question.
    song("NewY/n.mp3");
    const auto r = testing::run_tolvane({"--sync-now"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find(kLibraryBusyMessage), std::string::npos) << r.out;
    ASSERT_TRUE(crate_exists("NewY.crate"));
    ASSERT_TRUE(in_manifest("NewY.crate"));
    // The answer comes: the desktop goes on from the state the command line saved. NewY.crate,
    // which its plan did not know, is not deleted without a question, and stays recorded.
    decider.hold_deletes(false);
    ASSERT_TRUE(wait_events<SyncFinished>(2));
    EXPECT_TRUE(crate_exists("NewY.crate"));
    EXPECT_TRUE(in_manifest("NewY.crate"));
    EXPECT_TRUE(log.contains("WARNING tolvane.sync: not asked about the deletion of NewY.crate "
                             "(kept): another run changed the library meanwhile; the next sync "
                             "asks"));
    // The desktop's own change of the state keeps what the command line saved too.
    ctl->pause();
    EXPECT_TRUE(paused(load_state()));
    EXPECT_TRUE(in_manifest("NewY.crate"));
    EXPECT_FALSE(in_manifest("B.crate"));
}

// ---- the sync worker ----

// What a command line's run of a command prints.
class GuardedOutput final : public CommandOutput {
public:
    void out(std::string_view text) override { add(text); }
    void err(std::string_view text) override { add(text); }
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    void add(std::string_view text) {
        std::lock_guard lock(mutex_);
        text_.append(text).append("\n");
    }
    mutable std::mutex mutex_;
    std::string text_;
};

// However a sync is asked for, it runs on the scheduler's one worker: the same thread, sync after
// sync, never one of its own.
TEST_F(ControllerTest, EverySyncRunsOnTheOneSyncWorker) {
    testing::CountedObservers counted; // only the routes below start syncs
    observe_override = [&](const std::string& root, platform::ChangeCallback cb) {
        return counted(root, std::move(cb));
    };
    make();
    const auto previews = [&] {
        const auto ready = events_of<PlanReady>();
        return std::count_if(ready.begin(), ready.end(),
                             [](const PlanReady& p) { return p.source == "preview"; });
    };
    const std::vector<std::pair<std::string, std::function<void()>>> routes = {
        {"sync now", [&] { ctl->sync_now(); }},
        {"sync now on another thread", [&] { std::thread([&] { ctl->sync_now(); }).join(); }},
        {"watcher", [&] { ctl->on_watcher_trigger(); }},
        {"clean rebuild", [&] { ctl->clean_rebuild(); }},
        {"applied preview",
         [&] {
             const auto before = previews();
             ctl->preview();
             ASSERT_TRUE(eventually([&] { return previews() > before; }));
             ctl->apply_preview();
         }},
        {"queued behind Serato",
         [&] {
             serato.serato = true;
             decider.answer_serato("wait");
             ctl->sync_now();
             serato.serato = false;
         }},
        {"command line",
         [&] {
             GuardedOutput out;
             EXPECT_EQ(ctl->carry_out(ChannelRequest{ChannelCommand::sync_now, "", ""}, out), 0)
                 << out.text();
         }},
    };
    std::size_t finished = 0;
    for (const auto& route : routes) {
        SCOPED_TRACE(route.first);
        song(route.first + "/t.mp3"); // every sync has a crate to write
        route.second();
        ASSERT_TRUE(wait_events<SyncFinished>(++finished));
        EXPECT_TRUE(crate_exists(route.first + ".crate"));
    }
    finish();
    EXPECT_EQ(check.applies(), static_cast<int>(routes.size()));
    EXPECT_EQ(check.most_applies_on_one_thread(), check.applies());
    EXPECT_FALSE(check.overlapped());
}

// Exit while a sync runs and others wait for the worker: the running one stops after the crate
// being written, those waiting never start (a command line's is told so, not that it failed),
// and the controller ends with its worker joined.
TEST_F(ControllerTest, AnExitWithSyncsWaitingForTheWorkerDropsThemAndEndsCleanly) {
    testing::CountedObservers counted;
    observe_override = [&](const std::string& root, platform::ChangeCallback cb) {
        return counted(root, std::move(cb));
    };
    stored("Old.crate", {"x.mp3"});
    make();
    records->change_state([](AppState& s) { s["manifest"] = json::array({"Old.crate"}); });
    decider.hold_deletes(true);
    ctl->sync_now(); // holds the worker at the stale crate's question
    ASSERT_TRUE(decider.wait_for_delete_question(20s));
    song("C/c1.mp3");
    ctl->sync_now(); // waits for the worker
    GuardedOutput out;
    int status = -1;
    std::thread command([&] {
        status = ctl->carry_out(ChannelRequest{ChannelCommand::sync_now, "", ""}, out);
    });
    // Each has looked at Serato; the command line's sync goes to the worker right after.
    ASSERT_TRUE(eventually([&] { return serato.checks_without_serato >= 3; }));
    std::atomic<bool> ended{false};
    ctl->request_exit([&] { ended = true; });
    EXPECT_FALSE(ended);
    decider.hold_deletes(false);
    command.join();
    EXPECT_TRUE(eventually([&] { return ended.load(); }));
    finish(); // joins the worker

    EXPECT_EQ(events_of<SyncStarted>().size(), 1u);
    EXPECT_EQ(logged("INFO tolvane: sync dropped: Tolvane is exiting"), 2);
    EXPECT_EQ(status, 2);
    EXPECT_NE(out.text().find("Nothing was synced: Tolvane was paused or is exiting"),
              std::string::npos)
        << out.text();
    EXPECT_FALSE(crate_exists("C.crate"));
    EXPECT_TRUE(log.contains("INFO tolvane: sync ended early: Tolvane is exiting"));
    const auto ends = events_of<SyncFinished>();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].error, "stopped: Tolvane is exiting");
}

// ---- shutdown ----

TEST_F(ControllerTest, ShutdownReturnsWhileAWorkerAndAWaiterRun) {
    stored("Old.crate", {"x.mp3"});
    check_interval = std::chrono::hours(1); // only shutdown can end the waiter in time
    make();
    records->change_state([](AppState& s) { s["manifest"] = json::array({"Old.crate"}); });
    decider.hold_deletes(true);
    ctl->sync_now(); // the worker stops at the stale crate's question
    ASSERT_TRUE(decider.wait_for_delete_question(20s));
    ctl->clean_rebuild(); // finds Serato closed, then waits for its turn behind the held worker
    ASSERT_TRUE(eventually([&] { return serato.checks_without_serato >= 2; }));
    serato.serato = true;
    ctl->sync_now(); // queued behind Serato: a waiter
    // The waiter has checked once and is asleep until its next check, an hour away.
    ASSERT_TRUE(eventually([&] { return serato.checks_with_serato >= 2; }));
    std::this_thread::sleep_for(100ms);
    ctl->shutdown(); // must not wait for either
    EXPECT_TRUE(log.contains("INFO tolvane: shutting down"));
    ctl->shutdown(); // a second call is harmless
    EXPECT_EQ(tray.stopped, 2);
    ctl->sync_now();
    EXPECT_TRUE(log.contains("INFO tolvane: sync requested while shutting down; ignoring"));

    decider.hold_deletes(false);
    finish(); // the waiter was woken by shutdown, not by its next check
    EXPECT_EQ(logged("INFO tolvane: Serato closed; applying queued sync"), 0);
}

} // namespace
} // namespace tolvane
