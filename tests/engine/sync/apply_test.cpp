/*
 * Checks how a crate plan is applied to a folder of crate files, mostly through apply_plan and
 * once through run_sync. A test writes crate files into a temporary tree, lists the managed ones
 * in the state's manifest and applies a plan. It then compares the observer's calls, the files on
 * disk, the manifest and the snapshot list with what it expects. The manifest ties the runs
 * together: it tells crates the program manages from the DJ's own, and so decides what a later run
 * may overwrite or delete. Small observer and decider classes record what they are told or asked,
 * and give fixed answers.
 */
#include "base/paths.h"
#include "engine/crates.h"
#include "engine/snapshots.h"
#include "engine/sync/apply.h"
#include "engine/sync/run.h"
#include "support/app_env.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using json = nlohmann::ordered_json;

// One on_crate report kept as a value. The defaulted equality lets a test compare a whole list at
// once, so order, numbering and message text are all pinned together. The index counts from 1 up
// to total, and tracks is the planned count, or 0 for a deletion.
struct Call {
    std::string file, action;
    int tracks, index, total;
    std::string message;
    bool operator==(const Call&) const = default;
};

// Keeps the two kinds of report apart: a crate of the DJ's that is left alone shows up in kept and
// adds nothing to calls.
class Recorder : public SyncObserver {
public:
    void on_crate(const std::string& file, const std::string& action, int tracks, int index,
                  int total, const std::string& message) override {
        calls.push_back({file, action, tracks, index, total, message});
    }
    void on_own_crate_kept(const std::string& file, const std::string& folder) override {
        kept.emplace_back(file, folder);
    }
    std::vector<Call> calls;
    std::vector<std::pair<std::string, std::string>> kept;
};

// Replaces the DJ's own crates when asked, noting each question.
class Replacing : public BaseDecider {
public:
    // The pair is noted before the answer, so a test can check both that the question came up and
    // which music folder it named.
    bool replace_own_crate(const std::string& file, const std::string& folder) override {
        asked.emplace_back(file, folder);
        return true;
    }
    std::vector<std::pair<std::string, std::string>> asked;
};

// Says no to deletions and to a clean rebuild. Only the deletion question leaves a trace in asked;
// a refused rebuild has to be seen from its effects.
class Declining : public BaseDecider {
public:
    bool confirm_delete(const std::string& file) override {
        asked.push_back(file);
        return false;
    }
    bool confirm_clean(int) override { return false; }
    std::vector<std::string> asked;
};

// GoogleTest builds a new fixture object for each test, so the tree, settings, state and recorder
// start fresh and nothing carries over between tests.
class Apply : public ::testing::Test {
protected:
    // Only points the settings at the Subcrates path and does not write there. The last test
    // depends on this, since it puts a plain file where the parent folder would go.
    Apply() {
        cfg = default_config();
        cfg["serato_subcrates"] = paths::from_fs(app.tree.path("lib/_Serato_/Subcrates"));
        state = default_state();
    }
    void stored(const std::string& file, const std::vector<std::string>& tracks) {
        app.tree.write(rel(file), build_crate_bytes(tracks));
    }
    std::string rel(const std::string& file) { return "lib/_Serato_/Subcrates/" + file; }
    // Reads the crate back through the parser, so tests compare track lists and not raw bytes.
    std::vector<std::string> on_disk(const std::string& file) {
        return read_crate_paths(paths::from_fs(app.tree.path(rel(file))));
    }
    // Counts the snapshots listed in the state, not files on disk.
    std::size_t snapshots() const { return state["snapshots"].size(); }

    AppFixture app;
    Settings cfg;
    AppState state;
    Recorder recorder;
};

TEST_F(Apply, UnchangedLibraryWritesNothingAndTakesNoSnapshot) {
    stored("A.crate", {"a.mp3"});
    stored("B.crate", {"b.mp3"});
    state["manifest"] = json::array({"A.crate", "B.crate"});
    // Rewriting the same tracks would leave equal content, so the modification time is what would
    // give away a needless write.
    const auto before = fs::last_write_time(app.tree.path(rel("A.crate")));
    CratePlan plan{{"A", {"a.mp3"}}, {"B", {"b.mp3"}}};
    EXPECT_FALSE(apply_plan(cfg, plan, state, false, &recorder));
    EXPECT_EQ(recorder.calls, (std::vector<Call>{{"A.crate", "skip", 1, 1, 2, ""},
                                                 {"B.crate", "skip", 1, 2, 2, ""}}));
    EXPECT_EQ(snapshots(), 0u);
    EXPECT_EQ(fs::last_write_time(app.tree.path(rel("A.crate"))), before);
}

// Through the one sync path: a run that changes nothing saves nothing and logs its kept crates as
// a count; every crate is still reported to the observer. A run that changes something saves.
TEST_F(Apply, ARunThatChangesNothingSavesNothing) {
    stored("A.crate", {"a.mp3"});
    stored("B.crate", {"b.mp3"});
    state["manifest"] = json::array({"A.crate", "B.crate"});
    // Done before the state is copied below, so the equality check after the run starts from a
    // state that already names its library.
    use_library(state, serato_subcrates(cfg)); // a state of this version names its library
    std::vector<AppState> saves;
    SyncRequest request;
    request.plan = std::make_shared<const CratePlan>(CratePlan{{"A", {"a.mp3"}}, {"B", {"b.mp3"}}});
    request.observer = &recorder;
    // Each save pushes a copy, so the list holds the state as it was at that moment and later
    // changes do not alter earlier entries.
    request.save = [&](const AppState& now) { saves.push_back(now); };
    {
        // The block limits the capture to the first run, so the log checks below are not mixed
        // with lines from the second.
        testing::LogCapture log;
        const AppState before = state;
        const SyncOutcome outcome = run_sync(cfg, state, request);
        EXPECT_TRUE(outcome.complete());
        EXPECT_EQ(state, before);
        EXPECT_TRUE(saves.empty());
        EXPECT_EQ(recorder.calls.size(), 2u);
        EXPECT_TRUE(log.contains("INFO tolvane.sync: crates kept unchanged: 2"));
        for (const auto& line : log.lines()) {
            EXPECT_EQ(line.find("A.crate"), std::string::npos) << line;
        }
    }
    // C has no file yet, so this run must create one. That makes it a changing run, with a
    // snapshot and saves.
    request.plan = std::make_shared<const CratePlan>(
        CratePlan{{"A", {"a.mp3"}}, {"B", {"b.mp3"}}, {"C", {"c.mp3"}}});
    run_sync(cfg, state, request);
    ASSERT_EQ(saves.size(), 2u); // once the snapshot is listed, and at the end
    EXPECT_EQ(saves.back(), state);
    EXPECT_EQ(state["manifest"], json::array({"A.crate", "B.crate", "C.crate"}));
}

// Covers the three outcomes for a planned crate in one run: A matches its file and is skipped, B
// differs and is updated, New has no file and is created. Two writes still share one snapshot.
TEST_F(Apply, OneChangeTakesOneSnapshotBeforeWriting) {
    stored("A.crate", {"a.mp3"});
    stored("B.crate", {"old.mp3"});
    state["manifest"] = json::array({"A.crate", "B.crate"});
    CratePlan plan{{"A", {"a.mp3"}}, {"B", {"b.mp3", "c.mp3"}}, {"New", {"n.mp3"}}};
    const auto snapshot = apply_plan(cfg, plan, state, false, &recorder);
    ASSERT_TRUE(snapshot);
    // The pair is crates and tracks: A and B with one track each give 2 and 2. A snapshot taken
    // after the writes would hold three crates and 1 + 2 + 1 = 4 tracks.
    EXPECT_EQ(snapshots(), 1u);
    // Taken before any write: it holds the two crates as they were.
    EXPECT_EQ(snapshot_counts(*snapshot), (std::pair<int, int>{2, 2}));
    EXPECT_EQ(recorder.calls, (std::vector<Call>{{"A.crate", "skip", 1, 1, 3, ""},
                                                 {"B.crate", "update", 2, 2, 3, ""},
                                                 {"New.crate", "create", 1, 3, 3, ""}}));
    EXPECT_EQ(on_disk("B.crate"), (std::vector<std::string>{"b.mp3", "c.mp3"}));
    EXPECT_EQ(state["manifest"], json::array({"A.crate", "B.crate", "New.crate"}));
}

TEST_F(Apply, StaleManifestEntries) {
    stored("A.crate", {"a.mp3"});
    stored("Stale.crate", {"s.mp3"});
    stored("Mine.crate", {"m.mp3"}); // the user's own: not in the manifest
    // A is planned, while Gone and Stale are left over from earlier runs, so total is 1 planned +
    // 2 stale = 3. Gone has no file, so its entry is dropped without a report.
    state["manifest"] = json::array({"A.crate", "Gone.crate", "Stale.crate"});
    CratePlan plan{{"A", {"a.mp3"}}};
    EXPECT_TRUE(apply_plan(cfg, plan, state, false, &recorder)); // a change is coming: snapshot
    EXPECT_FALSE(app.tree.exists(rel("Stale.crate")));
    EXPECT_TRUE(app.tree.exists(rel("Mine.crate")));
    // Gone.crate used up index 2 without a call.
    EXPECT_EQ(recorder.calls, (std::vector<Call>{{"A.crate", "skip", 1, 1, 3, ""},
                                                 {"Stale.crate", "delete", 0, 3, 3, ""}}));
    EXPECT_EQ(state["manifest"], json::array({"A.crate"}));
}

TEST_F(Apply, DeclinedDeletionKeepsFileAndEntry) {
    stored("Stale.crate", {"s.mp3"});
    state["manifest"] = json::array({"Stale.crate"});
    // The entry has to stay along with the file. Without it the crate would count as the DJ's own
    // on the next sync and would no longer be offered for deletion.
    Declining decider;
    apply_plan(cfg, CratePlan{}, state, false, &recorder, &decider);
    EXPECT_EQ(decider.asked, std::vector<std::string>{"Stale.crate"});
    EXPECT_TRUE(app.tree.exists(rel("Stale.crate")));
    EXPECT_EQ(state["manifest"], json::array({"Stale.crate"}));
    EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(Apply, CleanRebuildRemovesEveryCrateFile) {
    testing::LogCapture log;
    stored("Mine.crate", {"m.mp3"});
    stored("A.crate", {"a.mp3"});
    // Lies in the same folder but is not a crate file, so even a clean rebuild must leave it.
    app.tree.write(rel("notes.txt"), "stays");
    state["manifest"] = json::array({"A.crate"});
    CratePlan plan{{"A", {"a.mp3"}}};
    EXPECT_TRUE(apply_plan(cfg, plan, state, true, &recorder));
    EXPECT_FALSE(app.tree.exists(rel("Mine.crate")));
    EXPECT_TRUE(app.tree.exists(rel("notes.txt")));
    // A's file already matched the plan, yet it is reported as a create because the rebuild
    // removed it first. The removals are not reported to the observer or counted in total, which
    // is why the log is checked for them.
    EXPECT_EQ(recorder.calls, (std::vector<Call>{{"A.crate", "create", 1, 1, 1, ""}}));
    EXPECT_EQ(snapshots(), 1u);
    // Every file it deleted is in the log, the DJ's own too.
    EXPECT_TRUE(log.contains("INFO tolvane.sync: crate deleted: Mine.crate"));
    EXPECT_TRUE(log.contains("INFO tolvane.sync: crate deleted: A.crate"));
}

// A crate file the program did not make is the DJ's, even where a music folder now gives a crate
// of that name: kept as it is and never managed (so never deleted), unless an answer replaces
// it, after a snapshot that holds it.
TEST_F(Apply, TheDjsOwnCrateIsKeptUnlessAnAnswerReplacesIt) {
    // The plan's Promos crate stands for this folder, and its path is what the observer and the
    // decider are expected to receive with the file name.
    app.tree.mkdir("music/Promos");
    const std::string music = paths::from_fs(app.tree.path("music") / "Promos");
    cfg["roots"] =
        json::array({{{"path", paths::from_fs(app.tree.path("music"))}, {"as_crate", false}}});
    stored("Promos.crate", {"mine/1.mp3", "mine/2.mp3", "mine/3.mp3"});
    stored("Ours.crate", {"o.mp3"});
    state["manifest"] = json::array({"Ours.crate"});
    const std::string before = app.tree.read(rel("Promos.crate"));
    const CratePlan plan{{"Promos", {"p.mp3"}}, {"Ours", {"o.mp3"}}};

    EXPECT_FALSE(apply_plan(cfg, plan, state, false, &recorder)); // nothing changes: no snapshot
    EXPECT_EQ(app.tree.read(rel("Promos.crate")), before);
    // Promos takes index 1 without an on_crate call, so Ours is reported as 2 of 2. A progress
    // display must cope with such gaps.
    EXPECT_EQ(recorder.calls, (std::vector<Call>{{"Ours.crate", "skip", 1, 2, 2, ""}}));
    EXPECT_EQ(recorder.kept,
              (std::vector<std::pair<std::string, std::string>>{{"Promos.crate", music}}));
    // Promos must not slip into the manifest here. If it did, the next run, whose plan lacks
    // Promos, would treat it as stale and delete it.
    EXPECT_EQ(state["manifest"], json::array({"Ours.crate"}));
    // Its folder gone, the crate is still not the program's to delete.
    apply_plan(cfg, CratePlan{{"Ours", {"o.mp3"}}}, state, false, &recorder);
    EXPECT_EQ(app.tree.read(rel("Promos.crate")), before);

    // Starts with empty lists, so the later check that kept is empty speaks only of the run with
    // the replacing decider.
    recorder = Recorder();
    Replacing decider;
    const auto snapshot = apply_plan(cfg, plan, state, false, &recorder, &decider);
    EXPECT_EQ(decider.asked,
              (std::vector<std::pair<std::string, std::string>>{{"Promos.crate", music}}));
    ASSERT_TRUE(snapshot);
    // Ours has one track and the DJ's Promos three, giving 2 crates and 4 tracks. Had the snapshot
    // come after the replacement, it would count only 2 tracks.
    EXPECT_EQ(snapshot_counts(*snapshot), (std::pair<int, int>{2, 4})); // the DJ's crate in it
    EXPECT_EQ(on_disk("Promos.crate"), std::vector<std::string>{"p.mp3"});
    EXPECT_EQ(recorder.calls, (std::vector<Call>{{"Promos.crate", "update", 1, 1, 2, ""},
                                                 {"Ours.crate", "skip", 1, 2, 2, ""}}));
    EXPECT_TRUE(recorder.kept.empty());
    // Once replaced, Promos is managed like other crates, so later syncs may update or delete it
    // without treating it as the DJ's own.
    EXPECT_EQ(state["manifest"], json::array({"Ours.crate", "Promos.crate"}));
}

TEST_F(Apply, DeclinedCleanIsAnOrdinarySync) {
    stored("Mine.crate", {"m.mp3"});
    stored("A.crate", {"a.mp3"});
    state["manifest"] = json::array({"A.crate"});
    Declining decider;
    // The clean flag is passed as true, but the refusal turns the run into a normal comparison: A
    // equals its plan and is skipped, Mine stays, and with no change there is no snapshot.
    EXPECT_FALSE(apply_plan(cfg, CratePlan{{"A", {"a.mp3"}}}, state, true, &recorder, &decider));
    EXPECT_TRUE(app.tree.exists(rel("Mine.crate")));
    EXPECT_EQ(recorder.calls, (std::vector<Call>{{"A.crate", "skip", 1, 1, 1, ""}}));
}

TEST_F(Apply, UnwritableCrateIsReportedAndTheRunGoesOn) {
    // A directory under the crate's name makes the write fail on any platform, without relying on
    // permissions.
    app.tree.mkdir(rel("Blocked.crate/inside")); // a folder where the file should go
    CratePlan plan{{"Blocked", {"b.mp3"}}, {"Fine", {"f.mp3"}}};
    apply_plan(cfg, plan, state, false, &recorder);
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[0].action, "error");
    // The wording of this failure depends on the system, so the test asks only for some text.
    EXPECT_FALSE(recorder.calls[0].message.empty());
    EXPECT_EQ(recorder.calls[1], (Call{"Fine.crate", "create", 1, 2, 2, ""}));
    // Blocked was not managed before and could not be written, so it gets no entry. A crate that
    // was already managed keeps its entry after a failed write, as the next test shows.
    EXPECT_EQ(state["manifest"], json::array({"Fine.crate"}));
}

TEST_F(Apply, AReadOnlyCrateIsReportedAndKeptAsItWas) {
    stored("Locked.crate", {"old.mp3"});
    state["manifest"] = json::array({"Locked.crate"});
    const auto locked = app.tree.path(rel("Locked.crate"));
    const std::string before = app.tree.read(rel("Locked.crate"));
    fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Permission bits do not stop some accounts, so the test tries the file itself. Append mode
    // matters: if the open succeeds, the old content is not truncated.
    if (std::ofstream(locked, std::ios::app).is_open()) {
        fs::permissions(locked, fs::perms::owner_all);
        GTEST_SKIP() << "this account writes read-only files (root, also under Wine)";
    }
    CratePlan plan{{"Locked", {"new.mp3", "more.mp3"}}, {"Fine", {"f.mp3"}}};
    apply_plan(cfg, plan, state, false, &recorder);
    // Write access is given back before the checks, since a read-only file can resist removal on
    // Windows when the tree is cleaned up.
    fs::permissions(locked, fs::perms::owner_all);
    // The 2 is the number of tracks planned for Locked, not the single track in the old file, and
    // the failure does not stop Fine from being created.
    EXPECT_EQ(recorder.calls,
              (std::vector<Call>{{"Locked.crate", "error", 2, 1, 2, std::strerror(EACCES)},
                                 {"Fine.crate", "create", 1, 2, 2, ""}}));
    EXPECT_EQ(app.tree.read(rel("Locked.crate")), before);
    // Locked stays managed although its write failed, so a later sync can try again. The manifest
    // comes out in name order, with Fine first, though the plan lists Locked first.
    EXPECT_EQ(state["manifest"], json::array({"Fine.crate", "Locked.crate"}));
}

TEST_F(Apply, StaleEntryThatCannotBeDeletedStays) {
    // The inner folder keeps the directory from being empty, so it cannot be removed the way a
    // file is. The entry must survive the failure, or the next sync would not try again.
    app.tree.mkdir(rel("Stuck.crate/inside"));
    state["manifest"] = json::array({"Stuck.crate"});
    apply_plan(cfg, CratePlan{}, state, false, &recorder);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].action, "error");
    EXPECT_EQ(recorder.calls[0].tracks, 0);
    EXPECT_EQ(state["manifest"], json::array({"Stuck.crate"}));
}

TEST_F(Apply, CaseOnlyRenameSurvivesItsOwnSync) {
    stored("house.crate", {"a.mp3"});
    state["manifest"] = json::array({"house.crate"});
    // Where letter case is ignored, house.crate and House.crate are the same file. Writing the new
    // name and then deleting the old one as stale would remove the crate just written.
    CratePlan plan{{"House", {"a.mp3", "b.mp3"}}};
    apply_plan(cfg, plan, state, false, &recorder);
    // However the folder treats letter case, the planned crate is there afterwards.
    EXPECT_EQ(on_disk("House.crate"), (std::vector<std::string>{"a.mp3", "b.mp3"}));
    EXPECT_EQ(state["manifest"], json::array({"House.crate"}));
}

TEST_F(Apply, NoStaleCrateIsDeletedWhileAMusicFolderIsMissing) {
    struct Case {
        const char* what;
        bool root_missing_now;
        bool keep_stale;
    };
    // Two separate reasons to hold back deletions. In the first the configured folder is absent
    // when the plan is applied; in the second both folders exist, and only the keep_stale argument
    // says that the plan may be incomplete.
    for (const Case c : {Case{"a root missing at apply time", true, false},
                         Case{"a plan built while a root was missing", false, true}}) {
        // Each case gets its own tree, so files and folders from the first cannot affect the
        // second. The settings and state belong to the test's fixture, so they are pointed at the
        // new tree and reset by hand.
        AppFixture fresh;
        cfg["serato_subcrates"] = paths::from_fs(fresh.tree.path("lib/_Serato_/Subcrates"));
        // Calling mkdir creates the folder, while path only names it. That is how Unplugged comes
        // to be configured but missing.
        const std::string present = paths::from_fs(fresh.tree.mkdir("Music"));
        const std::string other = paths::from_fs(c.root_missing_now ? fresh.tree.path("Unplugged")
                                                                    : fresh.tree.mkdir("Back"));
        cfg["roots"] = json::array(
            {{{"path", present}, {"as_crate", false}}, {{"path", other}, {"as_crate", false}}});
        state = default_state();
        fresh.tree.write("lib/_Serato_/Subcrates/A.crate", build_crate_bytes({"old.mp3"}));
        fresh.tree.write("lib/_Serato_/Subcrates/Stale.crate", build_crate_bytes({"s.mp3"}));
        state["manifest"] = json::array({"A.crate", "Stale.crate"});
        Recorder calls;
        apply_plan(cfg, CratePlan{{"A", {"new.mp3"}}}, state, false, &calls, nullptr, nullptr,
                   c.keep_stale);
        // Writes go on; the stale crate and its entry stay for when the folder is back.
        EXPECT_EQ(calls.calls, (std::vector<Call>{{"A.crate", "update", 1, 1, 1, ""}})) << c.what;
        EXPECT_TRUE(fresh.tree.exists("lib/_Serato_/Subcrates/Stale.crate")) << c.what;
        EXPECT_EQ(state["manifest"], json::array({"A.crate", "Stale.crate"})) << c.what;
    }
}

TEST_F(Apply, ACleanRebuildFromAPlanThatLacksAMusicFolderIsRefusedBeforeAnythingChanges) {
    struct Case {
        const char* what;
        bool root_missing_now;
        bool keep_stale; // the plan was built while a folder was missing or unreadable
    };
    // A clean rebuild removes crates and writes back only what the plan holds, so an incomplete
    // plan would lose the rest. An ordinary sync can hold back its deletions and go on, but here
    // the whole run has to be refused.
    for (const Case c : {Case{"a root missing at apply time", true, false},
                         Case{"a plan that could not see every folder", false, true}}) {
        SCOPED_TRACE(c.what);
        AppFixture fresh;
        cfg["serato_subcrates"] = paths::from_fs(fresh.tree.path("lib/_Serato_/Subcrates"));
        const std::string other = paths::from_fs(c.root_missing_now ? fresh.tree.path("Unplugged")
                                                                    : fresh.tree.mkdir("Back"));
        cfg["roots"] = json::array({{{"path", other}, {"as_crate", false}}});
        state = default_state();
        fresh.tree.write("lib/_Serato_/Subcrates/Kept.crate", build_crate_bytes({"k.mp3"}));
        state["manifest"] = json::array({"Kept.crate"});
        Recorder calls;
        try {
            apply_plan(cfg, CratePlan{{"A", {"a.mp3"}}}, state, true, &calls, nullptr, nullptr,
                       c.keep_stale);
            // Unlike FAIL, this records the failure without leaving the function, so the second
            // case still runs.
            ADD_FAILURE() << "a partial plan was rebuilt from scratch";
        } catch (const std::runtime_error& e) {
            // Filesystem errors also derive from std::runtime_error and would land in this catch,
            // so the message is what shows that the refusal itself was thrown.
            EXPECT_NE(std::string(e.what()).find("nothing was changed"), std::string::npos)
                << e.what();
        }
        EXPECT_TRUE(calls.calls.empty());
        EXPECT_TRUE(fresh.tree.exists("lib/_Serato_/Subcrates/Kept.crate"));
        // The plan's own crate is missing too, which shows that the refusal came before the writes
        // and not only before the deletions.
        EXPECT_FALSE(fresh.tree.exists("lib/_Serato_/Subcrates/A.crate"));
        EXPECT_EQ(snapshots(), 0u);
        EXPECT_EQ(state["manifest"], json::array({"Kept.crate"}));
    }
}

TEST_F(Apply, OnlyAStaleCrateWhileAFolderIsMissingChangesNothing) {
    cfg["roots"] = json::array({{{"path", paths::from_fs(app.tree.path("Unplugged"))}}});
    stored("Stale.crate", {"s.mp3"});
    state["manifest"] = json::array({"Stale.crate"});
    // The plan is empty and the one stale crate is held back, so nothing is left to change. The
    // empty result also means that no snapshot is taken for a deletion that will not happen.
    EXPECT_FALSE(apply_plan(cfg, CratePlan{}, state, false, &recorder));
    EXPECT_EQ(snapshots(), 0u);
    EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(Apply, ManifestEntriesThatAreNotBareCrateNamesAreNeverDeleted) {
    testing::LogCapture log;
    const std::string outside = paths::from_fs(app.tree.write("elsewhere/x.crate", "keep"));
    app.tree.write("lib/_Serato_/database V2", "serato's own");
    app.tree.write("lib/_Serato_/up.crate", "keep");
    app.tree.write(rel("Sub/in.crate"), "keep");
    // Joined to the Subcrates path, these names would lead elsewhere: up to the parent, to an
    // absolute path that replaces the base, into a subfolder with either slash, or to a drive on
    // Windows. Real files sit at the targets so that a wrong deletion would show.
    const std::vector<std::string> bad = {"../database V2", "../up.crate",   outside,
                                          "Sub/in.crate",   "Sub\\in.crate", "C:x.crate"};
    state["manifest"] = json::array();
    for (const auto& b : bad) {
        state["manifest"].push_back(b);
    }
    // An entry that is not even a string must be dropped as well, without stopping the run.
    state["manifest"].push_back(7);
    apply_plan(cfg, CratePlan{}, state, false, &recorder);
    EXPECT_EQ(app.tree.read("lib/_Serato_/database V2"), "serato's own");
    EXPECT_EQ(app.tree.read("lib/_Serato_/up.crate"), "keep");
    EXPECT_EQ(app.tree.read("elsewhere/x.crate"), "keep");
    EXPECT_EQ(app.tree.read(rel("Sub/in.crate")), "keep");
    EXPECT_TRUE(recorder.calls.empty());
    // These entries are dropped for good, unlike one whose deletion failed or was declined, which
    // stays in the manifest for another try.
    EXPECT_EQ(state["manifest"], json::array());
    for (const auto& b : bad) {
        EXPECT_TRUE(log.contains("WARNING tolvane.sync: manifest entry " + b +
                                 " is not a crate file name; dropped, nothing deleted"))
            << b;
    }
}

// Where the folder ignores letter case, the old file is the crate: renamed to the new case so
// Serato shows it, then equal to the plan, so the next sync writes nothing and takes no snapshot.
TEST_F(Apply, CaseOnlyRenameSettlesWhereTheFolderIgnoresCase) {
    stored("house.crate", {"a.mp3"});
    stored("Techno.crate", {"t.mp3"});
    const std::string subcrates = serato_subcrates(cfg);
    // Asks the folder itself rather than judging by the operating system, since case handling
    // depends on the file system in use.
    if (!existing_crates(subcrates).ignores_case) {
        GTEST_SKIP() << "this folder tells letter cases apart";
    }
    state["manifest"] = json::array({"Techno.crate", "house.crate"});
    // House differs from its file only in letter case, while TECHNO differs in case and has one
    // more track. Both the rename alone and the rename with new content are covered.
    const CratePlan plan{{"House", {"a.mp3"}}, {"TECHNO", {"t.mp3", "u.mp3"}}};
    // The report made beforehand has to agree with what the apply does: two updates, not two
    // creates plus two deletions of the old spellings.
    EXPECT_EQ(plan_report(plan, existing_crates(subcrates), manifest(state)).update.size(), 2u);
    ASSERT_TRUE(apply_plan(cfg, plan, state, false, &recorder));
    EXPECT_EQ(recorder.calls, (std::vector<Call>{{"House.crate", "update", 1, 1, 2, ""},
                                                 {"TECHNO.crate", "update", 2, 2, 2, ""}}));
    const ExistingCrates after = existing_crates(subcrates);
    // Sorted so that the check does not depend on the order in which the crates are listed.
    std::vector<std::string> names = after.keys();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"House.crate", "TECHNO.crate"}));
    EXPECT_EQ(after.at("TECHNO.crate"), (std::vector<std::string>{"t.mp3", "u.mp3"}));
    EXPECT_EQ(state["manifest"], json::array({"House.crate", "TECHNO.crate"}));
    EXPECT_EQ(snapshots(), 1u);

    // Built from the folder as it now stands. If the old spelling had survived on disk, the crates
    // would come up as updates again, and each sync would write and take another snapshot.
    const PlanReport again = plan_report(plan, after, manifest(state));
    EXPECT_EQ(again.skip.size(), 2u);
    EXPECT_TRUE(again.update.empty() && again.create.empty() && again.delete_.empty());
    const auto written = fs::last_write_time(app.tree.path(rel("TECHNO.crate")));
    recorder.calls.clear();
    EXPECT_FALSE(apply_plan(cfg, plan, state, false, &recorder));
    EXPECT_EQ(recorder.calls, (std::vector<Call>{{"House.crate", "skip", 1, 1, 2, ""},
                                                 {"TECHNO.crate", "skip", 2, 2, 2, ""}}));
    EXPECT_EQ(snapshots(), 1u);
    EXPECT_EQ(fs::last_write_time(app.tree.path(rel("TECHNO.crate"))), written);
}

TEST_F(Apply, SubcratesFolderThatCannotBeMadeStopsEverything) {
    // A plain file named like the parent folder makes it impossible to create Subcrates below it,
    // whatever rights the account has.
    app.tree.write("lib/_Serato_", "a file in the way");
    try {
        apply_plan(cfg, CratePlan{{"A", {"a.mp3"}}}, state);
        FAIL();
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("cannot create the Subcrates folder"),
                  std::string::npos);
    }
    // The obstacle must be left as it was: the run reports it and does not clear it away to make
    // room.
    EXPECT_EQ(app.tree.read("lib/_Serato_"), "a file in the way");
}

} // namespace
} // namespace tolvane
