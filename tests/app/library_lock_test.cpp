// One writer of the library at a time, across processes: a second writer waits and says so once,
// and goes on from what the first one saved.
#include "app/shared_records.h"
#include "appdata/config.h"
#include "appdata/library_lock.h"
#include "base/paths.h"
#include "engine/sync/run.h"
#include "platform/env.h"
#include "support/app_env.h"
#include "support/background_process.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/occurrences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AppFixture;
using testing::occurrences;

// A second process takes its time to start, most of all under Wine.
constexpr auto kProcessWait = 60s;

bool has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

class LibraryLockTest : public ::testing::Test {
protected:
    LibraryLockTest() {
        app.configure("  \"min_file_size\": 1");
        song("House/a.mp3");
    }
    void song(const std::string& rel) { app.tree.write("music/" + rel, "audio"); }
    std::string crate_rel(const std::string& file) { return "serato/_Serato_/Subcrates/" + file; }
    std::string log_text() const {
        const std::string rel = app.app_rel("tolvane.log");
        return app.tree.exists(rel) ? app.tree.read(rel) : "";
    }
    AppFixture app;
};

// The run that writes while the command line waits: a sync of this process, as another
// process's run would make it, saving as it goes.
void sync_here() {
    AppState state = load_state();
    SyncRequest request;
    request.save = save_state;
    request.reload = load_state;
    const SyncOutcome outcome = run_sync(load_config(), state, request);
    ASSERT_TRUE(outcome.applied && outcome.complete());
}

TEST_F(LibraryLockTest, ACommandLineSyncWaitsForTheOtherWriterAndKeepsWhatItSaved) {
    ASSERT_EQ(testing::run_tolvane({"--sync-now"}).exit_code, 0);
    // This process writes; the command line, started meanwhile, is the second writer.
    std::optional<LibraryLock> held;
    held.emplace();
    platform::ProcessResult second;
    std::thread command_line([&] { second = testing::run_tolvane({"--sync-now"}); });
    const bool waited = testing::eventually(
        [&] { return log_text().find(kLibraryBusyMessage) != std::string::npos; }, kProcessWait);
    // While it waits, a new folder's crate is made and recorded here.
    song("NewY/n.mp3");
    sync_here();
    const bool made = app.tree.exists(crate_rel("NewY.crate"));
    held.reset();
    command_line.join();
    ASSERT_TRUE(made);
    ASSERT_TRUE(waited) << log_text();

    ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
    EXPECT_EQ(occurrences(second.out, kLibraryBusyMessage), 1) << second.out;
    // It read the state again once it had the lock: NewY.crate is the program's, not the DJ's,
    // and stays recorded as such.
    EXPECT_EQ(second.out.find("NewY.crate"), std::string::npos) << second.out;
    EXPECT_TRUE(has(manifest(load_state()), "NewY.crate"));
    // So it goes when its folder goes.
    fs::remove_all(app.tree.path("music/NewY"));
    const auto third = testing::run_tolvane({"--sync-now"});
    ASSERT_EQ(third.exit_code, 0) << third.out << third.err;
    EXPECT_NE(third.out.find("[DELETE] NewY.crate"), std::string::npos) << third.out;
    EXPECT_FALSE(app.tree.exists(crate_rel("NewY.crate")));
    EXPECT_EQ(occurrences(third.out, kLibraryBusyMessage), 0) << third.out;
}

TEST_F(LibraryLockTest, TheDesktopsChangeWaitsForAnotherProcessWhoseEndFreesTheLock) {
    const fs::path holder_exe =
        paths::to_fs(platform::self_exe_path()).parent_path() / TOLVANE_LOCK_HOLDER;
    const std::string held_mark = paths::from_fs(app.tree.path("held"));
    const std::string release_mark = paths::from_fs(app.tree.path("release"));
    const std::string busy_line = std::string("INFO tolvane: ") + kLibraryBusyMessage;
    SharedRecords records(load_config(), load_state());
    testing::LogCapture log;
    {
        testing::BackgroundProcess holder(paths::from_fs(holder_exe), {held_mark, release_mark});
        ASSERT_TRUE(testing::eventually([&] { return app.tree.exists("held"); }, kProcessWait));
        std::thread desktop([&] { records.set_state_value("paused", true); });
        const bool waited =
            testing::eventually([&] { return log.contains(busy_line); }, kProcessWait);
        const bool saved_meanwhile = paused(load_state());
        app.tree.write("release", "");
        desktop.join();
        EXPECT_TRUE(waited);
        EXPECT_FALSE(saved_meanwhile);
        EXPECT_TRUE(paused(load_state()));
        EXPECT_EQ(holder.wait(60s), std::optional<int>(0));
    }
    // A holder that is killed takes its lock with it.
    fs::remove(app.tree.path("held"));
    fs::remove(app.tree.path("release"));
    {
        testing::BackgroundProcess holder(paths::from_fs(holder_exe), {held_mark, release_mark});
        ASSERT_TRUE(testing::eventually([&] { return app.tree.exists("held"); }, kProcessWait));
    } // killed here
    testing::LogCapture after;
    records.set_state_value("paused", false);
    EXPECT_FALSE(paused(load_state()));
    EXPECT_FALSE(after.contains(busy_line));
}

} // namespace
} // namespace tolvane
