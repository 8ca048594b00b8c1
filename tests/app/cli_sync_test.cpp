// --dry-run, --sync-now and --clean, run through the real tolvane executable.
#include "appdata/config.h"
#include "base/paths.h"
#include "base/zip_archive.h"
#include "engine/crates.h"
#include "engine/snapshots.h"
#include "engine/sync/plan.h"
#include "platform/files.h"
#include "support/app_env.h"
#include "support/fake_serato.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#if !TOLVANE_WINDOWS_BUILD
#include <sys/stat.h>
#endif

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::run_tolvane;
using testing::TempTree;

// The volume root Serato resolves the tracks of the tree's library against: the drive's root on
// Windows, the mount point elsewhere.
fs::path volume_root(const TempTree& tree) {
    if (paths::native.windows()) {
        return tree.root().root_path();
    }
    return paths::to_fs(serato_music_root(paths::from_fs(tree.path("serato/_Serato_/Subcrates"))));
}

// How a sync stores a file of the tree: its path from the volume root, "/" separated.
std::string stored_path(const TempTree& tree, const std::string& rel) {
    std::string p = paths::from_fs(
        tree.path(rel).lexically_normal().lexically_relative(volume_root(tree).lexically_normal()));
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}

class SyncCommands : public ::testing::Test {
protected:
    SyncCommands() {
        app.configure("  \"min_file_size\": 10");
        track("music/House/a.mp3");
        track("music/House/b.mp3");
        track("music/Techno/t.mp3");
    }
    void track(const std::string& rel) { app.tree.write(rel, std::string(50, 'x')); }
    std::string crate_rel(const std::string& file) { return "serato/_Serato_/Subcrates/" + file; }
    // Lines end in "\n" here whatever the system wrote them with.
    bool has(std::string text, const std::string& part) {
        std::erase(text, '\r');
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
    // The music lies on the library's volume: paths from the root of that volume.
    EXPECT_EQ(read_crate_paths(paths::from_fs(app.tree.path(crate_rel("House.crate")))),
              (std::vector<std::string>{stored_path(app.tree, "music/House/a.mp3"),
                                        stored_path(app.tree, "music/House/b.mp3")}));
    EXPECT_EQ(manifest(load_state()), (std::vector<std::string>{"House.crate", "Techno.crate"}));

    // Nothing changed: the state is not rewritten and the kept crates are counted, not named.
    const auto state_file = app.tree.path(app.app_rel("state.json"));
    const auto state_written = std::filesystem::last_write_time(state_file);
    r = run_tolvane({"--sync-now"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(has(r.out, "=== TOLVANE BOT SYNC PLAN ===\n[SKIP]   2 crates unchanged\n"
                           "Total crates: 2\n"))
        << r.out;
    EXPECT_FALSE(has(r.out, "House.crate")) << r.out;
    EXPECT_FALSE(has(r.out, "Backup created"));
    EXPECT_FALSE(app.tree.exists("appdata/Tolvane Pro/builds/0002"));
    EXPECT_EQ(std::filesystem::last_write_time(state_file), state_written);
    EXPECT_TRUE(has(app.tree.read(app.app_rel("tolvane.log")),
                    "INFO tolvane.sync: crates kept unchanged: 2\n"));

    // One changed crate: one snapshot, taken before the write, holding the crate as it was.
    track("music/House/c.mp3");
    r = run_tolvane({"--sync-now"});
    EXPECT_TRUE(has(r.out, "[UPDATE] House.crate (3 tracks)\n[SKIP]   1 crate unchanged\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "Backup created: "));
    const std::string archive =
        paths::from_fs(app.tree.path("appdata/Tolvane Pro/builds/0002/Subcrates.zip"));
    EXPECT_EQ(snapshot_counts(archive), (std::pair<int, int>{2, 3}));
    EXPECT_FALSE(app.tree.exists("appdata/Tolvane Pro/builds/0003"));
}

// A state file from an older version holds each snapshot's manifest in its entry: the next sync
// moves it beside the archive and saves the state, though no crate changed; the one after writes
// nothing.
TEST_F(SyncCommands, AnOlderStateHasItsSnapshotManifestsMovedOutOnce) {
    ASSERT_EQ(run_tolvane({"--sync-now"}).exit_code, 0);
    const std::string manifest_file = app.app_rel("builds/0001/manifest.json");
    ASSERT_TRUE(app.tree.exists(manifest_file));
    std::filesystem::remove(app.tree.path(manifest_file));
    nlohmann::ordered_json old = load_state();
    old["snapshots"][0]["manifest"] = nlohmann::ordered_json::array({"Techno.crate"});
    app.tree.write(app.app_rel("state.json"), to_file_text(old));

    auto r = run_tolvane({"--sync-now"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_FALSE(has(r.out, "Backup")) << r.out;
    const nlohmann::ordered_json moved = load_state();
    EXPECT_FALSE(moved["snapshots"][0].contains("manifest")) << moved.dump();
    EXPECT_EQ(nlohmann::ordered_json::parse(app.tree.read(manifest_file)),
              nlohmann::ordered_json::array({"Techno.crate"}));

    const auto state_file = app.tree.path(app.app_rel("state.json"));
    const auto written = std::filesystem::last_write_time(state_file);
    ASSERT_EQ(run_tolvane({"--sync-now"}).exit_code, 0);
    EXPECT_EQ(std::filesystem::last_write_time(state_file), written);
}

// A state.json as an older version wrote it: each snapshot entry holds its whole manifest. The
// first sync moves the manifests beside their archives, once; an undo finds them there.
TEST_F(SyncCommands, AStateFileFromAnOlderVersionIsReadAndMigratedOnce) {
    const std::string first = app.app_rel("builds/0001/Subcrates.zip");
    const std::string second = app.app_rel("builds/0002/Subcrates.zip");
    app.tree.write(first, write_zip({{"House.crate", build_crate_bytes({"x.mp3"})},
                                     {"Mine.crate", build_crate_bytes({"m.mp3"})}}));
    app.tree.write(second, write_zip({{"House.crate", build_crate_bytes({"y.mp3"})}}));
    std::string old = R"({
  "paused": false,
  "manifest": [
    "House.crate",
    "Techno.crate"
  ],
  "snapshots": [
    {
      "build": 1,
      "stamp": "2025-11-02 20:14:07",
      "path": FIRST,
      "manifest": [
        "House.crate"
      ]
    },
    {
      "build": 2,
      "stamp": "2025-11-03 21:30:00",
      "path": SECOND,
      "manifest": [
        "House.crate",
        "Techno.crate"
      ]
    }
  ],
  "mirrored_drives": []
})";
    old.replace(old.find("FIRST"), 5, nlohmann::json(paths::from_fs(app.tree.path(first))).dump());
    old.replace(old.find("SECOND"), 6,
                nlohmann::json(paths::from_fs(app.tree.path(second))).dump());
    app.tree.write(app.app_rel("state.json"), old);

    auto r = run_tolvane({"--list-versions"});
    EXPECT_TRUE(has(r.out, "build 0002  2025-11-03 21:30:00  ")) << r.out;
    ASSERT_EQ(run_tolvane({"--sync-now"}).exit_code, 0);
    const AppState migrated_state = load_state();
    for (const auto& entry : migrated_state["snapshots"]) {
        EXPECT_FALSE(entry.contains("manifest")) << entry.dump();
    }
    EXPECT_EQ(nlohmann::json::parse(app.tree.read(app.app_rel("builds/0001/manifest.json"))),
              nlohmann::json::array({"House.crate"}));
    EXPECT_EQ(nlohmann::json::parse(app.tree.read(app.app_rel("builds/0002/manifest.json"))),
              nlohmann::json::array({"House.crate", "Techno.crate"}));
    const auto state_file = app.tree.path(app.app_rel("state.json"));
    const auto migrated = std::filesystem::last_write_time(state_file);
    ASSERT_EQ(run_tolvane({"--sync-now"}).exit_code, 0);
    EXPECT_EQ(std::filesystem::last_write_time(state_file), migrated) << "migrated again";

    // The first build's crates come back, and of them only what its manifest named is managed.
    r = run_tolvane({"--undo", "1"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(app.tree.exists(crate_rel("Mine.crate")));
    EXPECT_EQ(manifest(load_state()), std::vector<std::string>{"House.crate"});
}

TEST_F(SyncCommands, DryRunWritesNothingEvenWithClean) {
    app.tree.write(crate_rel("Mine.crate"), build_crate_bytes({"m.mp3"}));
    const auto r = run_tolvane({"--dry-run", "--clean"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(has(r.out, "[CREATE] House.crate (2 tracks)"));
    EXPECT_FALSE(has(r.out, "Done."));
    EXPECT_FALSE(app.tree.exists(crate_rel("House.crate")));
    EXPECT_TRUE(app.tree.exists(crate_rel("Mine.crate")));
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
    EXPECT_TRUE(app.tree.exists(crate_rel("House.crate")));
    // The plan and the log name it, as every crate the clean deletes.
    EXPECT_TRUE(has(r.out, "[DELETE] Mine.crate\n")) << r.out;
    const std::string log = app.tree.read(app.app_rel("tolvane.log"));
    EXPECT_TRUE(has(log, "INFO tolvane.sync: crate deleted: Mine.crate")) << log;
    EXPECT_TRUE(has(log, "INFO tolvane.sync: crate deleted: House.crate")) << log;
}

// The DJ's own crate is never replaced by a music folder of the same name, nor deleted when that
// folder goes away; only a clean rebuild takes it over.
TEST_F(SyncCommands, TheDjsOwnCrateIsKeptUntilACleanTakesItOver) {
    const std::string own = build_crate_bytes({"Mine/1.mp3", "Mine/2.mp3", "Mine/3.mp3"});
    app.tree.write(crate_rel("Promos.crate"), own);
    track("music/Promos/p.mp3");
    const std::string folder = paths::from_fs(app.tree.path("music") / "Promos");
    const std::string kept = "Kept your own crate Promos.crate (not made by Tolvane): the music "
                             "folder " +
                             folder + " is not synced into it";

    auto r = run_tolvane({"--sync-now"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(
        has(r.out, "[KEEP]   Promos.crate (your own crate, not replaced by " + folder + ")\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "WARNING " + kept + "\n")) << r.out;
    EXPECT_TRUE(has(app.tree.read(app.app_rel("tolvane.log")), "WARNING tolvane.sync: " + kept));
    EXPECT_EQ(app.tree.read(crate_rel("Promos.crate")), own);
    EXPECT_EQ(manifest(load_state()), (std::vector<std::string>{"House.crate", "Techno.crate"}));

    fs::remove_all(app.tree.path("music/Promos"));
    r = run_tolvane({"--sync-now"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(has(r.out, "Promos.crate")) << r.out;
    EXPECT_EQ(app.tree.read(crate_rel("Promos.crate")), own);

    track("music/Promos/p.mp3");
    r = run_tolvane({"--clean"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(has(r.out, "[UPDATE] Promos.crate (1 tracks)\n")) << r.out;
    EXPECT_EQ(read_crate_paths(paths::from_fs(app.tree.path(crate_rel("Promos.crate")))),
              std::vector<std::string>{stored_path(app.tree, "music/Promos/p.mp3")});
    EXPECT_EQ(manifest(load_state()),
              (std::vector<std::string>{"House.crate", "Promos.crate", "Techno.crate"}));
}

// A folder path whose crate name no file system can hold is named for what it is, once per run,
// and the run is still a success for the other crates.
TEST_F(SyncCommands, ACrateNameTooLongForAFileIsNamedOnceAndFailsNothing) {
    const std::string outer(200, 'o'), inner(85, 'i');
    track("music/" + outer + "/" + inner + "/long.mp3");
    const std::string warning = "crate name is 287 characters; the limit is 249";
    for (int run = 0; run < 2; ++run) {
        const auto r = run_tolvane({"--sync-now"});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_TRUE(has(r.out, "Done.")) << r.out;
        const std::size_t first = r.out.find(warning);
        EXPECT_NE(first, std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(warning, first + 1), std::string::npos) << r.out;
        EXPECT_FALSE(has(r.err, "error")) << r.err;
    }
    EXPECT_EQ(manifest(load_state()), (std::vector<std::string>{"House.crate", "Techno.crate"}));
}

// A backslash in a POSIX file name is part of the name, in the crate's name and its track paths.
TEST_F(SyncCommands, ABackslashInAPosixNameIsPartOfTheName) {
    if (paths::native.windows()) {
        GTEST_SKIP() << "a backslash separates on Windows";
    }
    track("music/AC\\DC/Back in Black.mp3");
    const auto r = run_tolvane({"--sync-now"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "[CREATE] AC\\DC.crate (1 tracks)\n")) << r.out;
    EXPECT_EQ(
        read_crate_paths(paths::from_fs(app.tree.path(crate_rel("AC\\DC.crate")))),
        std::vector<std::string>{stored_path(app.tree, "music") + "/AC\\DC/Back in Black.mp3"});
}

#if !TOLVANE_WINDOWS_BUILD
// A FIFO (or socket, or device) named like a crate is never opened, which would wait for a
// writer for ever: every command runs, names it, and leaves it as it is. (FIFOs live in the file
// system on POSIX systems only.)
TEST_F(SyncCommands, AFifoNamedLikeACrateStopsNoCommandAndIsLeftAlone) {
    const auto fifo = [&](const std::string& file) {
        ASSERT_EQ(::mkfifo(app.tree.path(crate_rel(file)).c_str(), 0644), 0) << file;
    };
    fifo("x.crate");
    fifo("Techno.crate"); // where a planned crate would go
    fs::create_symlink("x.crate", app.tree.path(crate_rel("y.crate"))); // a link is followed
    const auto run = [](const std::vector<std::string>& args) {
        return platform::run_process(testing::tolvane_exe(), args, std::chrono::seconds(20));
    };
    auto r = run({"--dry-run"});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "WARNING x.crate in " +
                               paths::from_fs(app.tree.path("serato/_Serato_/Subcrates")) +
                               " is a FIFO, not a crate file; left alone\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "WARNING y.crate in ")) << r.out;

    r = run({"--sync-now"});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err; // Techno's crate cannot be written
    EXPECT_TRUE(has(r.err, "Tolvane Pro: error: Techno.crate: it is a FIFO, not a crate file; "
                           "left alone"))
        << r.out << r.err;
    EXPECT_TRUE(app.tree.exists(crate_rel("House.crate")));

    r = run({"--scan-duplicates"});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;

    r = run({"--clean"});
    ASSERT_FALSE(r.timed_out);
    EXPECT_FALSE(has(r.out, "[DELETE] x.crate")) << r.out;
    for (const char* file : {"x.crate", "y.crate", "Techno.crate"}) {
        EXPECT_TRUE(fs::is_fifo(app.tree.path(crate_rel(file)))) << file;
    }
    EXPECT_EQ(manifest(load_state()), std::vector<std::string>{"House.crate"});
}
#endif

// A music folder renamed only in letter case, on a Subcrates folder that ignores case: one sync
// renames the crate file, and the library then settles.
TEST_F(SyncCommands, FolderRenamedOnlyInCaseSettlesAfterOneSync) {
    ASSERT_EQ(run_tolvane({"--sync-now"}).exit_code, 0);
    if (!existing_crates(paths::from_fs(app.tree.path("serato/_Serato_/Subcrates"))).ignores_case) {
        GTEST_SKIP() << "this folder tells letter cases apart";
    }
    // Through a name in between: a direct rename to another case is not always carried out.
    std::filesystem::rename(app.tree.path("music/House"), app.tree.path("music/renaming"));
    std::filesystem::rename(app.tree.path("music/renaming"), app.tree.path("music/HOUSE"));
    auto r = run_tolvane({"--sync-now"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "[UPDATE] HOUSE.crate (2 tracks)\n")) << r.out;
    EXPECT_FALSE(has(r.out, "[DELETE]")) << r.out;
    EXPECT_TRUE(has(r.out, "Backup created: ")) << r.out;
    auto listed =
        existing_crates(paths::from_fs(app.tree.path("serato/_Serato_/Subcrates"))).keys();
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"HOUSE.crate", "Techno.crate"}));
    EXPECT_EQ(manifest(load_state()), (std::vector<std::string>{"HOUSE.crate", "Techno.crate"}));

    r = run_tolvane({"--sync-now"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(has(r.out, "=== TOLVANE BOT SYNC PLAN ===\n[SKIP]   2 crates unchanged\n"
                           "Total crates: 2\n"))
        << r.out;
    EXPECT_FALSE(has(r.out, "Backup created")) << r.out;
    EXPECT_FALSE(app.tree.exists("appdata/Tolvane Pro/builds/0003"));
}

// Folders deep enough that the Subcrates folder alone passes 260 characters, and a crate name
// that takes each crate's path past 400: sync, snapshot and restore work, and no path shown or
// stored carries the system's long-path prefix.
// The answer given in the desktop to a case collision (the house folder's crate renamed) holds for
// the command line's syncs too: its crate is neither deleted nor emptied.
TEST_F(SyncCommands, RemembersTheRenamesAnsweredInTheDesktop) {
    track("music/house/h.mp3");
    if (!app.tree.exists("music/House/a.mp3") || app.tree.exists("music/house/a.mp3")) {
        GTEST_SKIP() << "this folder ignores letter case, so House and house are one folder";
    }
    app.tree.write(crate_rel("house_1.crate"), build_crate_bytes({"old.mp3"}));
    app.tree.write(app.app_rel("state.json"),
                   R"({"manifest": ["house_1.crate"], "rename_map": {"house": "house_1"}})");
    const auto r = run_tolvane({"--sync-now"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_TRUE(app.tree.exists(crate_rel("house_1.crate"))) << r.out;
    EXPECT_EQ(read_crate_paths_from_bytes(app.tree.read(crate_rel("house_1.crate"))),
              (std::vector<std::string>{stored_path(app.tree, "music/house/h.mp3")}));
    EXPECT_EQ(read_crate_paths_from_bytes(app.tree.read(crate_rel("House.crate"))),
              (std::vector<std::string>{stored_path(app.tree, "music/House/a.mp3"),
                                        stored_path(app.tree, "music/House/b.mp3")}));
}

TEST_F(SyncCommands, LongPathsSyncSnapshotAndRestore) {
    std::string deep = paths::from_fs(app.tree.root());
    for (char c = 'a'; c < 'e'; ++c) {
        deep = paths::native.join(deep, std::string(60, c));
    }
    const std::string music = paths::native.join(deep, "Music");
    const std::string subcrates =
        paths::native.join(paths::native.join(deep, "_Serato_"), "Subcrates");
    const std::string name = "Long " + std::string(120, 'n');
    const std::string folder = paths::native.join(music, name);
    ASSERT_GT(subcrates.size(), 260u);
    std::filesystem::create_directories(paths::to_fs(folder));
    std::filesystem::create_directories(paths::to_fs(subcrates));
    auto add_track = [&](const std::string& file) {
        const std::string path = paths::native.join(folder, file);
        platform::write_file_in_place(paths::to_fs(path), std::string(50, 'x'));
        // How the track is stored is the plan tests' concern; here it only has to survive.
        return to_serato_path(path, serato_music_root(subcrates));
    };
    const std::string a = add_track("a.mp3");
    nlohmann::ordered_json cfg;
    cfg["roots"] = nlohmann::ordered_json::array({{{"path", music}, {"as_crate", false}}});
    cfg["serato_subcrates"] = subcrates;
    cfg["min_file_size"] = 10;
    cfg["serato_processes"] = nlohmann::ordered_json::array({testing::kSeratoStandIn});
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

    r = run_tolvane({"--undo"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Restored subcrates to build 0002.")) << r.out;
    EXPECT_EQ(read_crate_paths(crate), std::vector<std::string>{a});
    const AppState state = load_state();
    EXPECT_EQ(manifest(state), std::vector<std::string>{name + ".crate"});
    const std::string shown_and_stored = r.out + r.err + state.dump();
    EXPECT_FALSE(has(shown_and_stored, "\\\\?\\")) << shown_and_stored;
    EXPECT_FALSE(has(shown_and_stored, "\\\\\\\\?\\\\")) << shown_and_stored; // JSON-escaped
}

// A tree deeper than the system takes a path in one call is walked whole: the run succeeds, and
// only the crate whose name is too long for a file is left out, as any such crate is.
TEST_F(SyncCommands, ATreeDeeperThanThePathLimitSyncs) {
    const std::string level(paths::native.windows() ? 20 : 100, 'd');
    app.tree.write_deep("music/Deep", 150, level, "bottom.mp3", std::string(50, 'x'));
    track("music/Deep/top.mp3");
    for (int run = 0; run < 2; ++run) {
        const auto r = run_tolvane({"--sync-now"});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_FALSE(has(r.out + r.err, "too long")) << r.out << r.err;
        EXPECT_FALSE(has(r.out + r.err, "cannot read")) << r.out << r.err;
        EXPECT_TRUE(has(r.out, " left out: crate name is ")) << r.out;
        EXPECT_TRUE(has(r.out, "Done.")) << r.out;
    }
    EXPECT_EQ(read_crate_paths(paths::from_fs(app.tree.path(crate_rel("Deep.crate")))),
              std::vector<std::string>{stored_path(app.tree, "music/Deep/top.mp3")});
}

TEST_F(SyncCommands, ManifestEntryAlreadyGoneStillTakesASnapshot) {
    run_tolvane({"--sync-now"});
    app.tree.write("music/Techno/t.mp3", ""); // now too small: Techno leaves the plan
    std::filesystem::remove(app.tree.path(crate_rel("Techno.crate")));
    const auto r = run_tolvane({"--sync-now"});
    EXPECT_TRUE(has(r.out, "[DELETE] Techno.crate\n")) << r.out;
    EXPECT_TRUE(has(r.out, "Backup created: "));
    EXPECT_EQ(manifest(load_state()), std::vector<std::string>{"House.crate"});
}

TEST_F(SyncCommands, RefusedWhileSeratoRunsExceptClean) {
    if (!testing::NamedProcess::supported()) {
        GTEST_SKIP() << "no named process can be started here";
    }
    testing::NamedProcess serato;
    app.configure("  \"min_file_size\": 10,\n  \"serato_processes\": [\"" + serato.name() + "\"]");
    ASSERT_TRUE(serato.visible());
    auto r = run_tolvane({"--sync-now"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(has(r.out, "[CREATE] House.crate (2 tracks)"));
    EXPECT_TRUE(has(r.out, "Serato is running - close it first, then rerun with --sync-now\n"));
    EXPECT_FALSE(app.tree.exists(crate_rel("House.crate")));
    EXPECT_FALSE(app.tree.exists(app.app_rel("state.json")));
    r = run_tolvane({"--clean"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(app.tree.exists(crate_rel("House.crate")));
}

TEST_F(SyncCommands, LibraryOnTheSystemDriveStoresPathsFromTheDriveRoot) {
    if (!paths::native.windows()) {
        GTEST_SKIP() << "drive letters exist only on Windows";
    }
    if (paths::from_fs(app.tree.root().root_name()) != "C:") {
        GTEST_SKIP() << "the scratch folder is not on C:";
    }
    // Serato's own layout, the library inside the music folder, and a second root elsewhere on C:.
    const std::string subcrates = paths::from_fs(app.tree.mkdir("music/_Serato_/Subcrates"));
    track("elsewhere/Tracks/e.mp3");
    nlohmann::ordered_json cfg;
    cfg["roots"] = {{{"path", paths::from_fs(app.tree.path("music"))}, {"as_crate", false}},
                    {{"path", paths::from_fs(app.tree.path("elsewhere"))}, {"as_crate", false}}};
    cfg["serato_subcrates"] = subcrates;
    cfg["min_file_size"] = 10;
    cfg["serato_processes"] = nlohmann::ordered_json::array({testing::kSeratoStandIn});
    app.tree.write(app.app_rel("config.json"), cfg.dump(2));

    const auto r = run_tolvane({"--sync-now"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::set<std::string> found;
    for (const auto& [file, stored] : existing_crates(subcrates)) {
        for (const auto& p : stored) {
            EXPECT_FALSE(paths::native.is_absolute(p)) << p;
            const fs::path on_disk = fs::path("C:\\") / paths::to_fs(p);
            EXPECT_TRUE(fs::is_regular_file(on_disk)) << p << " in " << file;
            found.insert(paths::from_fs(on_disk.lexically_normal().filename()));
        }
    }
    EXPECT_EQ(found, (std::set<std::string>{"a.mp3", "b.mp3", "e.mp3", "t.mp3"}));
}

TEST_F(SyncCommands, SubcratesThatCannotBeCreatedFailClearly) {
    std::filesystem::remove_all(app.tree.path("serato"));
    app.tree.write("serato", "a file where the library folder should be");
    const auto r = run_tolvane({"--sync-now"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(has(r.err, "Tolvane Pro: error: sync failed: cannot create the Subcrates folder "))
        << r.err;
    EXPECT_FALSE(has(r.out, "Done."));
    EXPECT_EQ(app.tree.read("serato"), "a file where the library folder should be");
}

TEST_F(SyncCommands, CratesThatFailAreReportedLoggedAndFailTheRun) {
    app.tree.mkdir(crate_rel("House.crate/inside")); // a folder where the crate should go
    app.tree.mkdir(crate_rel("Old.crate/inside"));   // a stale crate that cannot be deleted
    app.tree.write(app.app_rel("state.json"), R"({"manifest": ["Old.crate"]})");
    auto r = run_tolvane({"--sync-now"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_FALSE(has(r.out, "Done.")) << r.out;
    EXPECT_TRUE(has(r.err, "Tolvane Pro: error: House.crate: ")) << r.err;
    EXPECT_TRUE(has(r.err, "Tolvane Pro: error: Old.crate: ")) << r.err;
    EXPECT_TRUE(has(r.err, "Tolvane Pro: error: 2 crates failed; the others were synced."))
        << r.err;
    EXPECT_TRUE(app.tree.exists(crate_rel("Techno.crate"))); // the others are still written
    EXPECT_EQ(manifest(load_state()), (std::vector<std::string>{"Old.crate", "Techno.crate"}));
    const std::string log = app.tree.read(app.app_rel("tolvane.log"));
    EXPECT_TRUE(has(log, "ERROR tolvane.sync: crate failed: House.crate: ")) << log;
    EXPECT_TRUE(has(log, "ERROR tolvane.sync: crate failed: Old.crate: ")) << log;
    EXPECT_TRUE(has(log, "INFO tolvane.sync: crate created: Techno.crate (1 tracks)")) << log;

    // Retries of the same failure keep one backup of the folder instead of pushing the older
    // backups out.
    run_tolvane({"--sync-now"});
    r = run_tolvane({"--sync-now"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(has(r.out, "Backup unchanged: ")) << r.out;
    EXPECT_FALSE(has(r.out, "Backup created: ")) << r.out;
    EXPECT_FALSE(app.tree.exists(app.app_rel("builds/0003")));
    EXPECT_EQ(load_state()["snapshots"].size(), 2u);
    EXPECT_TRUE(has(app.tree.read(app.app_rel("tolvane.log")),
                    "INFO tolvane.sync: crates kept unchanged: 1\n"));
}

TEST_F(SyncCommands, AMissingMusicFolderIsNamedAndItsCratesStay) {
    const std::string music = paths::from_fs(app.tree.path("music"));
    const std::string usb = paths::from_fs(app.tree.path("usb"));
    app.tree.write("usb/Disco/d.mp3", std::string(50, 'x'));
    nlohmann::ordered_json cfg =
        nlohmann::ordered_json::parse(app.tree.read(app.app_rel("config.json")));
    cfg["roots"].push_back({{"path", usb}, {"as_crate", false}});
    app.tree.write(app.app_rel("config.json"), cfg.dump(2));
    ASSERT_EQ(run_tolvane({"--sync-now"}).exit_code, 0);

    std::filesystem::rename(app.tree.path("usb"), app.tree.path("unplugged"));
    track("music/House/new.mp3");
    const auto r = run_tolvane({"--sync-now"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "WARNING music folder not found: " + usb +
                               " (its crates are kept until it is back)"))
        << r.out;
    EXPECT_FALSE(has(r.out, "[DELETE]")) << r.out;
    EXPECT_TRUE(has(r.out, "[UPDATE] House.crate (3 tracks)")) << r.out; // writes go on
    EXPECT_TRUE(app.tree.exists(crate_rel("Disco.crate")));
    EXPECT_EQ(manifest(load_state()),
              (std::vector<std::string>{"Disco.crate", "House.crate", "Techno.crate"}));
    EXPECT_TRUE(has(app.tree.read(app.app_rel("tolvane.log")),
                    "WARNING tolvane: music folder not found: " + usb));
}

// The DJ moved Techno to another disk and left a link: the link is not followed, but the crate
// of the folder it stands for stays, with a warning, and the run still succeeds.
TEST_F(SyncCommands, AFolderReplacedByALinkKeepsItsCratesAndIsNamed) {
    ASSERT_EQ(run_tolvane({"--sync-now"}).exit_code, 0);
    const std::string link = paths::from_fs(app.tree.path("music/Techno"));
    app.tree.mkdir("other disk");
    std::filesystem::rename(app.tree.path("music/Techno"), app.tree.path("other disk/Techno"));
    std::error_code ec;
    std::filesystem::create_directory_symlink(app.tree.path("other disk/Techno"),
                                              app.tree.path("music/Techno"), ec);
    if (ec) {
        GTEST_SKIP() << "no symbolic link can be made here: " << ec.message();
    }
    track("music/House/new.mp3");
    const std::string warning =
        "not followed: symbolic link " + link + " (the crates of the folder it replaced are kept)";

    auto r = run_tolvane({"--sync-now"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "WARNING " + warning)) << r.out;
    EXPECT_FALSE(has(r.out, "[DELETE]")) << r.out;
    EXPECT_TRUE(has(r.out, "[UPDATE] House.crate (3 tracks)")) << r.out; // writes go on
    EXPECT_TRUE(has(r.out, "Done.")) << r.out;
    EXPECT_TRUE(app.tree.exists(crate_rel("Techno.crate")));
    EXPECT_EQ(manifest(load_state()), (std::vector<std::string>{"House.crate", "Techno.crate"}));
    EXPECT_TRUE(has(app.tree.read(app.app_rel("tolvane.log")), "WARNING tolvane: " + warning));

    // A link to a file is passed over as before, without a word.
    std::filesystem::create_symlink(app.tree.path("music/House/a.mp3"),
                                    app.tree.path("music/House/link.mp3"), ec);
    ASSERT_FALSE(ec) << ec.message();
    r = run_tolvane({"--dry-run"});
    EXPECT_FALSE(has(r.out, "link.mp3")) << r.out;
    EXPECT_FALSE(has(r.out, "[DELETE]")) << r.out;

    // A clean rebuild, asked for by name, still rebuilds from what it can follow.
    r = run_tolvane({"--clean"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "[DELETE] Techno.crate")) << r.out;
    EXPECT_FALSE(app.tree.exists(crate_rel("Techno.crate")));
}

// A folder left with nothing in it where it held crates (what a drive unmounted from its mount
// point leaves) counts as missing; an empty folder that held nothing is no cause to keep crates.
TEST_F(SyncCommands, AMusicFolderEmptiedOfEverythingCountsAsMissing) {
    const std::string usb = paths::from_fs(app.tree.path("usb"));
    app.tree.write("usb/Disco/d.mp3", std::string(50, 'x'));
    app.tree.mkdir("new and empty");
    nlohmann::ordered_json cfg =
        nlohmann::ordered_json::parse(app.tree.read(app.app_rel("config.json")));
    cfg["roots"].push_back({{"path", usb}, {"as_crate", false}});
    cfg["roots"].push_back(
        {{"path", paths::from_fs(app.tree.path("new and empty"))}, {"as_crate", false}});
    app.tree.write(app.app_rel("config.json"), cfg.dump(2));
    auto r = run_tolvane({"--sync-now"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_FALSE(has(r.out, "empty")) << r.out;

    std::filesystem::remove_all(app.tree.path("usb/Disco"));
    track("music/House/new.mp3");
    const std::string warning = "music folder is empty: " + usb +
                                " (taken as not there; its crates are kept until it holds music "
                                "again)";
    r = run_tolvane({"--sync-now"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "WARNING " + warning)) << r.out;
    EXPECT_FALSE(has(r.out, "[DELETE]")) << r.out;
    EXPECT_TRUE(has(r.out, "[UPDATE] House.crate (3 tracks)")) << r.out; // writes go on
    EXPECT_TRUE(app.tree.exists(crate_rel("Disco.crate")));
    EXPECT_TRUE(has(app.tree.read(app.app_rel("tolvane.log")), "WARNING tolvane: " + warning));

    // Anything at all in it makes it a folder that is there: its crate is stale then.
    app.tree.write("usb/notes.txt", "x");
    r = run_tolvane({"--sync-now"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "[DELETE] Disco.crate")) << r.out;
    EXPECT_FALSE(app.tree.exists(crate_rel("Disco.crate")));
}

TEST_F(SyncCommands, ABackupIsNamedOnlyWhenItWasKept) {
    app.configure("  \"min_file_size\": 10,\n  \"snapshot_limit\": 0");
    const auto r = run_tolvane({"--sync-now"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(has(r.out, "Backup created")) << r.out;
    EXPECT_TRUE(has(r.out, "No backup kept (snapshot_limit is 0)\n")) << r.out;
}

// A console that goes away, or was never there, changes nothing about the run.
TEST_F(SyncCommands, AClosedOrBrokenConsoleNeverStopsTheRun) {
    if (paths::native.windows()) {
        GTEST_SKIP() << "pipes and descriptors are tested on POSIX systems";
    }
    struct Case {
        const char* what;
        const char* script; // $0 is tolvane, $1 the file for its exit status
    };
    const Case cases[] = {
        // The reader is gone before the first line is written.
        {"a reader that went away", "{ sleep 1; \"$0\" --sync-now; echo $? > \"$1\"; } | true"},
        {"closed standard output and error", "\"$0\" --sync-now >&- 2>&-; echo $? > \"$1\""},
    };
    for (const auto& c : cases) {
        AppFixture fresh;
        fresh.configure("  \"min_file_size\": 10");
        fresh.tree.write("music/House/a.mp3", std::string(50, 'x'));
        const std::string status = paths::from_fs(fresh.tree.path("status"));
        const auto r = platform::run_process(
            "/bin/sh", {"-c", c.script, testing::tolvane_exe(), status}, std::chrono::seconds(60));
        ASSERT_FALSE(r.timed_out) << c.what;
        EXPECT_EQ(fresh.tree.read("status"), "0\n") << c.what;
        EXPECT_TRUE(fresh.tree.exists("serato/_Serato_/Subcrates/House.crate")) << c.what;
        const AppState state = load_state();
        EXPECT_EQ(manifest(state), std::vector<std::string>{"House.crate"}) << c.what;
        EXPECT_EQ(state["snapshots"].size(), 1u) << c.what;
        // Console text never lands in the log file.
        const std::string log = fresh.tree.read(fresh.app_rel("tolvane.log"));
        EXPECT_FALSE(has(log, "TOLVANE BOT SYNC PLAN")) << c.what;
        EXPECT_FALSE(has(log, "Done.")) << c.what;
    }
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

    app.tree.write("serato/House/a.mp3", "audio");
    // Stored as a sync stores it, from the root of the library's volume; the others are missing.
    const std::string a = stored_path(app.tree, "serato/House/a.mp3");
    app.tree.write("serato/_Serato_/Subcrates/A.crate", build_crate_bytes({a, "Intro.mp3"}));
    app.tree.write("serato/_Serato_/Subcrates/B.crate", build_crate_bytes({"Other.mp3", a}));
    // A damaged crate reads as empty and takes no part.
    app.tree.write("serato/_Serato_/Subcrates/Broken.crate",
                   make_record("otrk", make_record("ptrk", std::string("\0a\0", 3))));
    r = testing::run_tolvane({"--scan-duplicates"});
    EXPECT_EQ(r.exit_code, 0);
    // Listing order of the folder decides which crate comes first.
    auto group = [&](const std::string& first, const std::string& second) {
        return "Group 1 [filename, filename_size, normalized]:\n  " + a + "  (crate " + first +
               ")\n  " + a + "  (crate " + second + ")\n";
    };
    const std::string ab = group("A", "B");
    const std::string ba = group("B", "A");
    EXPECT_TRUE(r.out == ab || r.out == ba) << r.out;
}

TEST(ScanDuplicatesCommand, DeepAlsoComparesContents) {
    testing::AppFixture app;
    app.configure();
    app.tree.write("serato/House/a.mp3", "the same audio");
    app.tree.write("serato/Edits/renamed.mp3", "the same audio");
    app.tree.write("serato/Edits/other.mp3", "other audio!!!"); // same size, other content
    const std::string a = stored_path(app.tree, "serato/House/a.mp3");
    const std::string renamed = stored_path(app.tree, "serato/Edits/renamed.mp3");
    const std::string other = stored_path(app.tree, "serato/Edits/other.mp3");
    app.tree.write("serato/_Serato_/Subcrates/A.crate", build_crate_bytes({a}));
    app.tree.write("serato/_Serato_/Subcrates/B.crate", build_crate_bytes({renamed, other}));
    auto r = testing::run_tolvane({"--scan-duplicates"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "No duplicates found.\n");
    r = testing::run_tolvane({"--scan-duplicates", "--deep"});
    EXPECT_EQ(r.exit_code, 0);
    const std::string ab =
        "Group 1 [content]:\n  " + a + "  (crate A)\n  " + renamed + "  (crate B)\n";
    const std::string ba =
        "Group 1 [content]:\n  " + renamed + "  (crate B)\n  " + a + "  (crate A)\n";
    EXPECT_TRUE(r.out == ab || r.out == ba) << r.out;
}

TEST_F(SyncCommands, EachSubcratesFolderHasAManifestAndRenamesOfItsOwn) {
    // A state from before records were kept per library: it is the configured library's.
    track("music/Disco/d.mp3");
    app.tree.write(crate_rel("Disco.crate"), build_crate_bytes({"old/d.mp3"}));
    app.tree.write(app.app_rel("state.json"),
                   R"({"paused": false, "manifest": ["Disco.crate"], "snapshots": [], )"
                   R"("mirrored_drives": [], "rename_map": {"Techno": "Techno Old"}})");
    auto r = run_tolvane({"--sync-now"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "[UPDATE] Disco.crate (1 tracks)\n")) << r.out; // ours, not kept
    EXPECT_TRUE(has(r.out, "[CREATE] Techno Old.crate (1 tracks)\n")) << r.out;

    // The Disco folder goes, and the settings name another library, which holds a Disco crate
    // of the DJ's own.
    fs::remove_all(app.tree.path("music/Disco"));
    const std::string other = "other/_Serato_/Subcrates/";
    const std::vector<std::string> djs_disco = {"D:/Mine/1.mp3", "D:/Mine/2.mp3"};
    app.tree.write(other + "Disco.crate", build_crate_bytes(djs_disco));
    const std::string first_library = serato_subcrates(load_config());
    auto point_at = [](const std::string& library) {
        Settings cfg = load_config();
        cfg["serato_subcrates"] = library;
        save_config(cfg);
    };
    point_at(paths::from_fs(app.tree.path(other)));
    r = run_tolvane({"--sync-now"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_FALSE(has(r.out, "Disco.crate")) << r.out;
    EXPECT_TRUE(has(r.out, "[CREATE] Techno.crate (1 tracks)\n")) << r.out; // no renames here
    EXPECT_EQ(read_crate_paths(paths::from_fs(app.tree.path(other + "Disco.crate"))), djs_disco);
    EXPECT_EQ(manifest(load_state()), (std::vector<std::string>{"House.crate", "Techno.crate"}));

    // Back at the first library, its own record holds again.
    point_at(first_library);
    r = run_tolvane({"--sync-now"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "[DELETE] Disco.crate\n")) << r.out;
    EXPECT_FALSE(has(r.out, "[CREATE]")) << r.out;
    EXPECT_FALSE(app.tree.exists(crate_rel("Disco.crate")));
    EXPECT_EQ(manifest(load_state()),
              (std::vector<std::string>{"House.crate", "Techno Old.crate"}));
    EXPECT_EQ(rename_map(load_state()).size(), 1u);
}

TEST_F(SyncCommands, ADamagedStateSaysWhatRemovingItCostsAndUndoStillFindsTheBuilds) {
    ASSERT_EQ(run_tolvane({"--sync-now"}).exit_code, 0);
    track("music/House/c.mp3");
    ASSERT_EQ(run_tolvane({"--sync-now"}).exit_code, 0); // build 0002 holds the first sync's crates
    const std::string state_rel = app.app_rel("state.json");
    app.tree.write(state_rel, "{\"manifest\": [");
    auto r = run_tolvane({"--sync-now"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(has(r.err, "every crate counts as your own and none is deleted; --undo puts the "
                           "newest build back with its record"))
        << r.err;
    EXPECT_EQ(app.tree.read(state_rel), "{\"manifest\": [");

    // Moved away, as the message offers: --undo finds the builds on disk and puts the newest
    // back with the manifest it had.
    fs::remove(app.tree.path(state_rel));
    r = run_tolvane({"--undo"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Restored subcrates to build 0002.")) << r.out;
    EXPECT_EQ(manifest(load_state()), (std::vector<std::string>{"House.crate", "Techno.crate"}));
    EXPECT_EQ(read_crate_paths(paths::from_fs(app.tree.path(crate_rel("House.crate")))).size(), 2u);
}

} // namespace
} // namespace tolvane
