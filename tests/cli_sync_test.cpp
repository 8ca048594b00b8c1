// --dry-run, --sync-now and --clean, run through the real tolvane executable.
#include <algorithm>

#include <gtest/gtest.h>

#include "config.h"
#include "crates.h"
#include "file_io.h"
#include "paths.h"
#include "snapshots.h"
#include "support/app_env.h"
#include "support/fake_serato.h"

namespace tolvane {
namespace {

using testing::AppFixture;
using testing::run_tolvane;

// Sets up a library with two tracks in House and one in Techno, from which a sync plans one crate
// per folder. Tests run the executable against this tree, then look at its output, its exit code
// and the files left behind.
class SyncCommands : public ::testing::Test {
protected:
    SyncCommands() {
        app.configure("  \"min_file_size\": 10");
        track("music/House/a.mp3");
        track("music/House/b.mp3");
        track("music/Techno/t.mp3");
    }
    // Fifty bytes is above the minimum size of 10 set in the constructor, so the file counts as a
    // track.
    void track(const std::string& rel) { app.tree.write(rel, std::string(50, 'x')); }
    std::string crate_rel(const std::string& file) { return "serato/_Serato_/Subcrates/" + file; }
    bool has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
    AppFixture app;
};

TEST_F(SyncCommands, FirstSyncWritesCratesAfterASnapshotAndTheSecondWritesNothing) {
    auto r = run_tolvane({"--sync-now"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "=== TOLVANE BOT SYNC PLAN ===\n[CREATE] House.crate (2 tracks)\n"
                           "[CREATE] Techno.crate (1 tracks)\nTotal crates: 2\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "INFO snapshot saved as build 0001: ")) << r.out;
    EXPECT_TRUE(has(r.out, "Backup created: ")) << r.out;
    EXPECT_TRUE(has(r.out, "Done. Restart Serato to see the updated crates.\n"));
    // The music lies outside the library's music root (the folder above _Serato_): full paths.
    auto full = [&](const std::string& rel) {
        // Crates store forward slashes on every platform, so the expected path is normalised
        // natively first and its backslashes are then replaced.
        std::string p = paths::native.normalize(paths::from_fs(app.tree.path(rel)));
        std::replace(p.begin(), p.end(), '\\', '/');
        return p;
    };
    EXPECT_EQ(read_crate_paths(paths::from_fs(app.tree.path(crate_rel("House.crate")))),
              (std::vector<std::string>{full("music/House/a.mp3"), full("music/House/b.mp3")}));
    EXPECT_EQ(manifest(load_state()), (std::vector<std::string>{"House.crate", "Techno.crate"}));

    r = run_tolvane({"--sync-now"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(has(r.out, "[SKIP]   House.crate (2 tracks)\n[SKIP]   Techno.crate (1 tracks)\n"))
        << r.out;
    EXPECT_FALSE(has(r.out, "Backup created"));
    // The first sync saved build 0001. A run that finds nothing to write must not add another.
    EXPECT_FALSE(app.tree.exists("appdata/Tolvane Pro/builds/0002"));

    // One changed crate: one snapshot, taken before the write, holding the crate as it was.
    track("music/House/c.mp3");
    r = run_tolvane({"--sync-now"});
    EXPECT_TRUE(has(r.out, "[UPDATE] House.crate (3 tracks)\n[SKIP]   Techno.crate (1 tracks)\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "Backup created: "));
    const std::string archive =
        paths::from_fs(app.tree.path("appdata/Tolvane Pro/builds/0002/Subcrates.zip"));
    // Two crates with three tracks is the state before this sync: House still has two and Techno
    // one. A snapshot taken after the write would count four.
    EXPECT_EQ(snapshot_counts(archive), (std::pair<int, int>{2, 3}));
    EXPECT_FALSE(app.tree.exists("appdata/Tolvane Pro/builds/0003"));
}

TEST_F(SyncCommands, DryRunWritesNothingEvenWithClean) {
    // A crate the program did not write, which --clean alone would remove; the dry run has to win
    // over it.
    app.tree.write(crate_rel("Mine.crate"), build_crate_bytes({"m.mp3"}));
    const auto r = run_tolvane({"--dry-run", "--clean"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(has(r.out, "[CREATE] House.crate (2 tracks)"));
    EXPECT_FALSE(has(r.out, "Done."));
    EXPECT_FALSE(app.tree.exists(crate_rel("House.crate")));
    EXPECT_TRUE(app.tree.exists(crate_rel("Mine.crate")));
    // Without a state file, a later real sync still starts as the first one.
    EXPECT_FALSE(app.tree.exists(app.app_rel("state.json")));
}

TEST_F(SyncCommands, CleanRemovesCratesThatAreNotManaged) {
    app.tree.write(crate_rel("Mine.crate"), build_crate_bytes({"m.mp3"}));
    auto r = run_tolvane({"--sync-now"});
    EXPECT_TRUE(app.tree.exists(crate_rel("Mine.crate"))); // a sync keeps the user's own
    r = run_tolvane({"--clean"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Backup created: "));
    EXPECT_FALSE(app.tree.exists(crate_rel("Mine.crate")));
    // House.crate is in the manifest from the sync before, which is what tells it apart from
    // Mine.crate.
    EXPECT_TRUE(app.tree.exists(crate_rel("House.crate")));
}

// A music folder renamed only in letter case, on a Subcrates folder that ignores case: one sync
// renames the crate file, and the library then settles.
TEST_F(SyncCommands, FolderRenamedOnlyInCaseSettlesAfterOneSync) {
    ASSERT_EQ(run_tolvane({"--sync-now"}).exit_code, 0);
    // Asks the folder itself and not the platform, since case handling belongs to the file system.
    // Where case matters, House.crate and HOUSE.crate are two files and the rest of the test does
    // not apply.
    if (!existing_crates(paths::from_fs(app.tree.path("serato/_Serato_/Subcrates"))).ignores_case) {
        GTEST_SKIP() << "this folder tells letter cases apart";
    }
    // Through a name in between: a direct rename to another case is not always carried out.
    std::filesystem::rename(app.tree.path("music/House"), app.tree.path("music/renaming"));
    std::filesystem::rename(app.tree.path("music/renaming"), app.tree.path("music/HOUSE"));
    auto r = run_tolvane({"--sync-now"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // Both names mean the same file here, so the plan must show one update. A create followed by a
    // delete of the old name would remove the crate just written.
    EXPECT_TRUE(has(r.out, "[UPDATE] HOUSE.crate (2 tracks)\n")) << r.out;
    EXPECT_FALSE(has(r.out, "[DELETE]")) << r.out;
    EXPECT_TRUE(has(r.out, "Backup created: ")) << r.out;
    auto listed =
        existing_crates(paths::from_fs(app.tree.path("serato/_Serato_/Subcrates"))).keys();
    // The order of a folder listing is not fixed, so the names are sorted before comparing.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"HOUSE.crate", "Techno.crate"}));
    EXPECT_EQ(manifest(load_state()), (std::vector<std::string>{"HOUSE.crate", "Techno.crate"}));

    r = run_tolvane({"--sync-now"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(has(r.out, "[SKIP]   HOUSE.crate (2 tracks)\n[SKIP]   Techno.crate (1 tracks)\n"))
        << r.out;
    EXPECT_FALSE(has(r.out, "Backup created")) << r.out;
    // Builds 0001 and 0002 belong to the two syncs that wrote something; this third run settles
    // without one.
    EXPECT_FALSE(app.tree.exists("appdata/Tolvane Pro/builds/0003"));
}

// Folders deep enough that the Subcrates folder alone passes 260 characters, and a crate name
// that takes each crate's path past 400: sync, snapshot and restore work, and no path shown or
// stored carries the system's long-path prefix.
TEST_F(SyncCommands, LongPathsSyncSnapshotAndRestore) {
    std::string deep = paths::from_fs(app.tree.root());
    // Four folders of 60 characters, with their separators, add 244. With _Serato_ and Subcrates
    // that makes 263 before the temporary root is counted, so the limit of 260 is passed wherever
    // the tree lies.
    for (char c = 'a'; c < 'e'; ++c) {
        deep = paths::native.join(deep, std::string(60, c));
    }
    const std::string music = paths::native.join(deep, "Music");
    const std::string subcrates =
        paths::native.join(paths::native.join(deep, "_Serato_"), "Subcrates");
    // The name has 125 characters, short enough for a single file name even with .crate added, yet
    // enough to take the whole path past 400.
    const std::string name = "Long " + std::string(120, 'n');
    const std::string folder = paths::native.join(music, name);
    ASSERT_GT(subcrates.size(), 260u);
    // The folders are made through to_fs, because on Windows a plain path of this length would be
    // refused.
    std::filesystem::create_directories(paths::to_fs(folder));
    std::filesystem::create_directories(paths::to_fs(subcrates));
    auto add_track = [&](const std::string& file) {
        const std::string path = paths::native.join(folder, file);
        write_file_in_place(paths::to_fs(path), std::string(50, 'x'));
        // Returns the path as the crate should hold it. The music root is the folder above
        // _Serato_, and Music lies within it, so unlike in the first test the stored path is
        // relative.
        return "Music/" + name + "/" + file; // inside the library's music root: relative
    };
    const std::string a = add_track("a.mp3");
    // Building the config through the JSON library escapes the backslashes of Windows paths, which
    // pasted text would not.
    nlohmann::ordered_json cfg;
    cfg["roots"] = nlohmann::ordered_json::array({{{"path", music}, {"as_crate", false}}});
    cfg["serato_subcrates"] = subcrates;
    cfg["min_file_size"] = 10;
    app.tree.write(app.app_rel("config.json"), cfg.dump(2));
    const std::string crate = paths::native.join(subcrates, name + ".crate");
    ASSERT_GT(crate.size(), 400u);

    auto r = run_tolvane({"--sync-now"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "[CREATE] " + name + ".crate (1 tracks)\n")) << r.out;
    EXPECT_EQ(read_crate_paths(crate), std::vector<std::string>{a});

    const std::string b = add_track("b.mp3");
    r = run_tolvane({"--sync-now"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "[UPDATE] " + name + ".crate (2 tracks)\n")) << r.out;
    EXPECT_TRUE(has(r.out, "Backup created: ")) << r.out;
    EXPECT_EQ(read_crate_paths(crate), (std::vector<std::string>{a, b}));
    EXPECT_EQ(existing_crates(subcrates).keys(), std::vector<std::string>{name + ".crate"});

    // Build 0002 was taken just before the second sync wrote, so undoing brings back the crate
    // with a.mp3 alone, although b.mp3 is still in the music folder.
    r = run_tolvane({"--undo"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Restored subcrates to build 0002.")) << r.out;
    EXPECT_EQ(read_crate_paths(crate), std::vector<std::string>{a});
    const AppState state = load_state();
    EXPECT_EQ(manifest(state), std::vector<std::string>{name + ".crate"});
    const std::string shown_and_stored = r.out + r.err + state.dump();
    // The state is dumped as JSON, where each backslash is doubled, so the prefix has to be looked
    // for in both spellings.
    EXPECT_FALSE(has(shown_and_stored, "\\\\?\\")) << shown_and_stored;
    EXPECT_FALSE(has(shown_and_stored, "\\\\\\\\?\\\\")) << shown_and_stored; // JSON-escaped
}

TEST_F(SyncCommands, ManifestEntryAlreadyGoneStillTakesASnapshot) {
    run_tolvane({"--sync-now"});
    // An empty file is below the minimum of 10 bytes, which leaves Techno without tracks and so
    // without a planned crate.
    app.tree.write("music/Techno/t.mp3", ""); // now too small: Techno leaves the plan
    std::filesystem::remove(app.tree.path(crate_rel("Techno.crate")));
    const auto r = run_tolvane({"--sync-now"});
    // The manifest still lists Techno.crate, so the plan deletes it although the file is already
    // gone. The run must not fail on that: it takes its snapshot and drops the entry, or the same
    // deletion would come up at the next sync.
    EXPECT_TRUE(has(r.out, "[DELETE] Techno.crate\n")) << r.out;
    EXPECT_TRUE(has(r.out, "Backup created: "));
    EXPECT_EQ(manifest(load_state()), std::vector<std::string>{"House.crate"});
}

TEST_F(SyncCommands, RefusedWhileSeratoRunsExceptClean) {
    if (!testing::NamedProcess::supported()) {
        GTEST_SKIP() << "no named process can be started here";
    }
    testing::NamedProcess serato;
    // The process is started first because its name goes into the config. This replaces the
    // fixture's settings, so the minimum size is given again.
    app.configure("  \"min_file_size\": 10,\n  \"serato_processes\": [\"" + serato.name() + "\"]");
    // If the process could not be seen, the sync would go ahead and the checks below would fail
    // for the wrong reason.
    ASSERT_TRUE(serato.visible());
    auto r = run_tolvane({"--sync-now"});
    EXPECT_EQ(r.exit_code, 2);
    // The plan is still printed; the refusal comes before anything is written, so neither crate
    // nor state file appears.
    EXPECT_TRUE(has(r.out, "[CREATE] House.crate (2 tracks)"));
    EXPECT_TRUE(has(r.out, "Serato is running - close it first, then rerun with --sync-now\n"));
    EXPECT_FALSE(app.tree.exists(crate_rel("House.crate")));
    EXPECT_FALSE(app.tree.exists(app.app_rel("state.json")));
    // The clean run is not held back by the running process, and it writes the planned crates as
    // well: House.crate did not exist until now.
    r = run_tolvane({"--clean"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(app.tree.exists(crate_rel("House.crate")));
}

TEST_F(SyncCommands, SubcratesThatCannotBeCreatedFailClearly) {
    std::filesystem::remove_all(app.tree.path("serato"));
    // A regular file now stands where the library folder belongs, so no folder can be created
    // below it.
    app.tree.write("serato", "a file where the library folder should be");
    const auto r = run_tolvane({"--sync-now"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(has(r.err, "Tolvane Pro: error: sync failed: cannot create the Subcrates folder "))
        << r.err;
    EXPECT_FALSE(has(r.out, "Done."));
    // The failed sync must leave what was in its way as it found it.
    EXPECT_EQ(app.tree.read("serato"), "a file where the library folder should be");
}

} // namespace
} // namespace tolvane

namespace tolvane {
namespace {

TEST(ScanDuplicatesCommand, PrintsGroupsOrNone) {
    testing::AppFixture app;
    app.configure();
    auto r = testing::run_tolvane({"--scan-duplicates"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "No duplicates found.\n");

    app.tree.write("serato/House/a.mp3", "audio"); // under the music root (above _Serato_)
    // House/a.mp3 is the one path in both crates. Intro.mp3 and Other.mp3 occur once each and must
    // not form a group.
    app.tree.write("serato/_Serato_/Subcrates/A.crate",
                   build_crate_bytes({"House/a.mp3", "Intro.mp3"}));
    app.tree.write("serato/_Serato_/Subcrates/B.crate",
                   build_crate_bytes({"Other.mp3", "House/a.mp3"}));
    // A damaged crate reads as empty and takes no part.
    app.tree.write("serato/_Serato_/Subcrates/Broken.crate",
                   make_record("otrk", make_record("ptrk", std::string("\0a\0", 3))));
    r = testing::run_tolvane({"--scan-duplicates"});
    EXPECT_EQ(r.exit_code, 0);
    // Listing order of the folder decides which crate comes first.
    const std::string ab = "Group 1 [filename, filename_size, normalized]:\n"
                           "  House/a.mp3  (crate A)\n"
                           "  House/a.mp3  (crate B)\n";
    const std::string ba = "Group 1 [filename, filename_size, normalized]:\n"
                           "  House/a.mp3  (crate B)\n"
                           "  House/a.mp3  (crate A)\n";
    // The whole output is compared, so a further group or a line from the damaged crate would fail
    // here. The three ways of matching share one group, named together in its heading, instead of
    // printing the pair three times.
    EXPECT_TRUE(r.out == ab || r.out == ba) << r.out;
}

} // namespace
} // namespace tolvane
