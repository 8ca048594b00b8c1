/*
 * Checks the life of numbered backups of the Subcrates folder: taking, listing, pruning, tidying
 * and restoring them. A snapshot writes a zip and a manifest file into a build folder on disk and
 * an entry into the state, and a restore first takes a safety snapshot of the present folder, then
 * brings back files and manifest together. The tests therefore compare three things that must
 * agree: the crates folder, the builds on disk and the entries in the state. Failed operations are
 * held to leaving all three as they were.
 */
#include "base/paths.h"
#include "base/zip_archive.h"
#include "engine/crates.h"
#include "engine/restore.h"
#include "engine/snapshots.h"
#include "engine/versions.h"
#include "platform/files.h"
#include "support/app_env.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using json = nlohmann::ordered_json;

// Shared setup: a temporary application tree, settings that point into it and a fresh state in
// memory. The constructor names the Subcrates folder without creating it; writing the first crate
// does that, and the test for a missing folder depends on it.
class Snapshots : public ::testing::Test {
protected:
    Snapshots() {
        cfg = default_config();
        cfg["serato_subcrates"] = paths::from_fs(app.tree.path("lib/_Serato_/Subcrates"));
        state = default_state();
    }
    void crate(const std::string& name, const std::vector<std::string>& tracks) {
        app.tree.write("lib/_Serato_/Subcrates/" + name, build_crate_bytes(tracks));
    }
    std::string subcrates_rel(const std::string& name) { return "lib/_Serato_/Subcrates/" + name; }
    // Build numbers in the order in which the state holds them, so comparisons check order as well
    // as content. Each entry must carry a build, so this does not suit the hand-made entries that
    // lack one.
    std::vector<std::int64_t> builds() {
        std::vector<std::int64_t> out;
        for (const auto& e : state["snapshots"]) {
            out.push_back(e["build"].get<std::int64_t>());
        }
        return out;
    }

    AppFixture app;
    Settings cfg;
    AppState state;
};

TEST_F(Snapshots, FirstSnapshotIsBuildOneWithAStandardArchive) {
    testing::LogCapture log;
    crate("House.crate", {"House/a.mp3"});
    crate("Techno.crate", {"Techno/b.mp3", "Techno/c.mp3"});
    app.tree.write(subcrates_rel("notes.txt"), "kept too");
    // Snapshots take the files directly in the folder, not those below it. Of the four files here
    // three are archived, and the two crates among them hold 1 + 2 tracks, which gives the counts
    // {2, 3}; notes.txt is stored but not counted.
    app.tree.write(subcrates_rel("Nested/inner.crate"), "not archived");
    const auto archive = snapshot_subcrates(cfg, state);
    ASSERT_TRUE(archive);
    EXPECT_EQ(paths::to_fs(*archive),
              app.tree.path("appdata/Tolvane Pro/builds/0001/Subcrates.zip"));
    ASSERT_EQ(state["snapshots"].size(), 1u);
    const json& entry = state["snapshots"][0];
    // The JSON type keeps insertion order, so this fixes both the set of fields in an entry and
    // their order in the saved state.
    std::vector<std::string> keys;
    for (const auto& item : entry.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"build", "stamp", "path", "crates", "tracks"}));
    // The manifest of the moment lies beside the archive, not in the state.
    EXPECT_EQ(json::parse(app.tree.read("appdata/Tolvane Pro/builds/0001/manifest.json")),
              json::array());
    EXPECT_TRUE(std::regex_match(entry["stamp"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
    EXPECT_TRUE(log.contains("INFO tolvane.snapshots: snapshot saved as build 0001: " + *archive));

    const auto members = read_zip(platform::read_file(paths::to_fs(*archive)));
    std::set<std::string> names;
    for (const auto& m : members) {
        names.insert(m.name);
    }
    EXPECT_EQ(names, (std::set<std::string>{"House.crate", "Techno.crate", "notes.txt"}));
    EXPECT_EQ(snapshot_counts(*archive), (std::pair<int, int>{2, 3}));
    // The counts are recorded with the entry, so listing them opens no archive.
    EXPECT_EQ(list_snapshots(state)[0].counts, (std::pair<int, int>{2, 3}));
}

TEST_F(Snapshots, ArchiveIsReadableAsAStandardZip) {
    crate("House.crate", {"House/a.mp3"});
    const auto archive = snapshot_subcrates(cfg, state);
    const std::string bytes = platform::read_file(paths::to_fs(*archive));
    // A zip's local file header has 30 fixed bytes, with the method at offset 8 and the name right
    // behind the header. The size check comes first because the lines below index into the bytes.
    ASSERT_GE(bytes.size(), 30u);
    EXPECT_EQ(bytes.substr(0, 4), "PK\x03\x04");
    EXPECT_EQ(static_cast<unsigned char>(bytes[8]), 8u); // method 8: Deflate
    EXPECT_EQ(bytes.substr(30, 11), "House.crate");      // the bare name
}

TEST_F(Snapshots, NoSubcratesFolderNoSnapshot) {
    // A missing folder is an ordinary outcome, not an error: the result is empty and no entry is
    // made.
    EXPECT_FALSE(snapshot_subcrates(cfg, state));
    EXPECT_TRUE(state["snapshots"].empty());
}

// An empty folder is a state like any other: its build is a whole archive of no members (a
// writer that drops an empty archive would list a build with no file), and restoring it clears
// the crates made since.
TEST_F(Snapshots, AnEmptyFolderIsAWholeArchiveThatRestoresToNoCrates) {
    app.tree.mkdir(subcrates_rel(""));
    const auto empty = snapshot_subcrates(cfg, state);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(read_zip(platform::read_file(paths::to_fs(*empty))).empty());

    crate("House.crate", {"House/a.mp3"});
    // The folder holds House at this point, so the restore saves it as build 2 before it clears
    // the folder, and still returns the entry of build 1, the one asked for.
    EXPECT_EQ(restore_snapshot(cfg, state, "1").build, 1);
    EXPECT_FALSE(app.tree.exists(subcrates_rel("House.crate")));
    EXPECT_EQ(builds(), (std::vector<std::int64_t>{1, 2})); // the safety snapshot holds House
}

TEST_F(Snapshots, NumberingComesFromTheDiskIncludingUnpaddedFolders) {
    crate("A.crate", {});
    // Numbering takes the highest build folder and adds one. Folder 5 counts without its zero
    // padding, x12 is not a number and 99 is a file, so the next build is 6.
    app.tree.mkdir("appdata/Tolvane Pro/builds/5");
    app.tree.mkdir("appdata/Tolvane Pro/builds/x12");
    app.tree.write("appdata/Tolvane Pro/builds/99", "a file, not a build");
    EXPECT_EQ(next_build_number(cfg), 6);
    const auto archive = snapshot_subcrates(cfg, state);
    EXPECT_NE(archive->find("0006"), std::string::npos);
    // Numbers are padded to four digits but not cut to them: 6 gives 0006, while 12345 keeps its
    // five digits.
    EXPECT_EQ(build_path(cfg, 12345), paths::native.join(builds_dir(cfg), "12345"));
    // Another builds folder has its own numbering. This one does not exist yet, so it starts at 1.
    cfg["snapshots_dir"] = paths::from_fs(app.tree.path("elsewhere"));
    EXPECT_EQ(builds_dir(cfg), paths::from_fs(app.tree.path("elsewhere")));
    EXPECT_EQ(next_build_number(cfg), 1);
}

TEST_F(Snapshots, PruningKeepsTheLimitAndNumbersKeepRising) {
    crate("A.crate", {"a.mp3"});
    cfg["snapshot_limit"] = 3;
    std::vector<std::string> archives;
    for (int i = 0; i < 5; ++i) {
        // The crate must change in each round, since a folder equal to the newest snapshot would
        // reuse that one and make no new build. The rounds give builds 1 to 5, and the limit of 3
        // leaves 3, 4 and 5.
        crate("A.crate", {"a" + std::to_string(i) + ".mp3"});
        archives.push_back(*snapshot_subcrates(cfg, state));
    }
    EXPECT_EQ(builds(), (std::vector<std::int64_t>{3, 4, 5}));
    EXPECT_FALSE(fs::exists(paths::to_fs(archives[0])));
    // Pruning removes the whole build folder, not just the zip in it. The newest folder stays,
    // which is why the next number is 6 although two builds are gone.
    EXPECT_FALSE(fs::exists(paths::to_fs(archives[1]).parent_path()));
    EXPECT_TRUE(fs::exists(paths::to_fs(archives[2])));
    EXPECT_EQ(next_build_number(cfg), 6);
}

TEST_F(Snapshots, LimitZeroDeletesEachArchiveAtOnce) {
    crate("A.crate", {});
    cfg["snapshot_limit"] = 0;
    // With a limit of 0 the call still returns the path of the archive it made, although that file
    // is already deleted. A caller must not take a returned path as proof that a backup exists.
    const auto archive = snapshot_subcrates(cfg, state);
    ASSERT_TRUE(archive);
    EXPECT_FALSE(fs::exists(paths::to_fs(*archive)));
    EXPECT_TRUE(state["snapshots"].empty());
}

TEST_F(Snapshots, AFolderEqualToTheNewestSnapshotReusesIt) {
    testing::LogCapture log;
    crate("A.crate", {"a.mp3"});
    const auto first = *snapshot_subcrates(cfg, state);
    EXPECT_EQ(*snapshot_subcrates(cfg, state), first);
    EXPECT_EQ(builds(), std::vector<std::int64_t>{1});
    EXPECT_TRUE(log.contains("INFO tolvane.snapshots: subcrates unchanged since build 0001; its "
                             "snapshot is kept for this change: " +
                             first));
    EXPECT_FALSE(fs::exists(app.tree.path("appdata/Tolvane Pro/builds/0002")));

    // The comparison looks at the newest build alone. Build 2 holds A and B; with B removed the
    // folder equals build 1 again, yet differs from build 2, so build 3 is taken.
    crate("B.crate", {"b.mp3"});
    snapshot_subcrates(cfg, state);
    // Equal to an older build only: that is no reason to skip the newest state's backup.
    fs::remove(app.tree.path(subcrates_rel("B.crate")));
    snapshot_subcrates(cfg, state);
    EXPECT_EQ(builds(), (std::vector<std::int64_t>{1, 2, 3}));

    // An unreadable newest archive is no backup: a new one is taken.
    platform::write_file_in_place(paths::to_fs(state["snapshots"][2]["path"].get<std::string>()),
                                  "junk");
    snapshot_subcrates(cfg, state);
    EXPECT_EQ(builds(), (std::vector<std::int64_t>{1, 2, 3, 4}));
}

TEST_F(Snapshots, AFailedRestoreLeavesTheFolderAndTheBuildsAsTheyWere) {
    crate("A.crate", {"a.mp3"});
    crate("B.crate", {"b.mp3"});
    state["manifest"] = json::array({"A.crate", "B.crate"});
    snapshot_subcrates(cfg, state);
    // A must be written back and B cannot be, so the restore has one member that would succeed and
    // one that fails. Finding changed.mp3 still in A afterwards shows that no half of the restore
    // remains.
    crate("A.crate", {"changed.mp3"});
    fs::remove(app.tree.path(subcrates_rel("B.crate")));
    app.tree.mkdir(subcrates_rel("B.crate/inside")); // a folder where a member must go
    const std::string a_before = app.tree.read(subcrates_rel("A.crate"));
    try {
        restore_snapshot(cfg, state, std::nullopt);
        FAIL() << "restored over a folder";
    } catch (const SnapshotError& e) {
        EXPECT_NE(std::string(e.what()).find("B.crate"), std::string::npos) << e.what();
    }
    EXPECT_EQ(app.tree.read(subcrates_rel("A.crate")), a_before);
    EXPECT_TRUE(fs::is_directory(app.tree.path(subcrates_rel("B.crate/inside"))));
    EXPECT_EQ(state["manifest"], json::array({"A.crate", "B.crate"}));
    // The folder is as it was, so its safety snapshot would only have become the newest build.
    EXPECT_EQ(builds(), std::vector<std::int64_t>{1});
    EXPECT_FALSE(app.tree.exists("appdata/Tolvane Pro/builds/0002"));
    // Nothing of the attempt is left beside the folder.
    std::vector<std::string> beside;
    // Listing the whole parent folder catches work folders under any name, which a check for known
    // names would miss.
    for (const auto& e : fs::directory_iterator(app.tree.path("lib/_Serato_"))) {
        beside.push_back(paths::from_fs(e.path().filename()));
    }
    EXPECT_EQ(beside, std::vector<std::string>{"Subcrates"});
}

// Two ways to fail must both cost nothing: a save of the state that throws, and a folder in a
// member's place. With the limit at 2 and two builds listed, a safety snapshot that stayed would
// be build 3. It would push out build 1, and a retry that asks for the newest build would restore
// the folder's present state instead of build 2.
TEST_F(Snapshots, ARestoreThatFailsAfterItsSafetySnapshotCostsNoBuildAndARetryRestoresTheOneMeant) {
    struct Case {
        const char* name;
        bool state_unsaved; // else a folder stands where a member must go
    };
    for (const Case c :
         {Case{"the state cannot be saved", true}, Case{"a folder is in the way", false}}) {
        SCOPED_TRACE(c.name);
        AppFixture fresh;
        cfg["serato_subcrates"] = paths::from_fs(fresh.tree.path("lib/_Serato_/Subcrates"));
        cfg["snapshot_limit"] = 2;
        state = default_state();
        const std::string sub = "lib/_Serato_/Subcrates/";
        fresh.tree.write(sub + "A.crate", build_crate_bytes({"old.mp3"}));
        const auto oldest = *snapshot_subcrates(cfg, state);
        fresh.tree.write(sub + "A.crate", build_crate_bytes({"a.mp3"}));
        fresh.tree.write(sub + "B.crate", build_crate_bytes({"b.mp3"}));
        const auto meant = *snapshot_subcrates(cfg, state); // the limit is reached
        // The folder now equals neither build, so a safety snapshot cannot simply reuse the newest
        // one.
        fresh.tree.write(sub + "A.crate", build_crate_bytes({"new.mp3"}));
        fs::remove(fresh.tree.path(sub + "B.crate"));
        if (!c.state_unsaved) {
            fresh.tree.mkdir(sub + "B.crate/inside");
        }
        const std::string folder_before = fresh.tree.read(sub + "A.crate");
        // Stays empty in the folder case. Otherwise the restore calls it with the state to be
        // saved, and its exception must undo the restore.
        std::function<void(const AppState&)> refuse;
        if (c.state_unsaved) {
            refuse = [](const AppState&) {
                throw std::system_error(std::make_error_code(std::errc::no_space_on_device),
                                        "cannot write state.json");
            };
        }
        EXPECT_ANY_THROW(restore_snapshot(cfg, state, std::nullopt, refuse));
        EXPECT_EQ(fresh.tree.read(sub + "A.crate"), folder_before);
        EXPECT_EQ(builds(), (std::vector<std::int64_t>{1, 2}));
        EXPECT_TRUE(fs::exists(paths::to_fs(oldest))) << "pruned for a restore that failed";
        EXPECT_FALSE(fresh.tree.exists("appdata/Tolvane Pro/builds/0003"));

        // Clears the obstacle of the second case; in the first there is nothing to remove, which
        // is no error. The retry passes no save callback, so both cases can now succeed, and the
        // newest build is still the one meant.
        fs::remove_all(fresh.tree.path(sub + "B.crate"));
        EXPECT_EQ(restore_snapshot(cfg, state, std::nullopt).path, meant);
        EXPECT_EQ(read_crate_paths(paths::from_fs(fresh.tree.path(sub + "A.crate"))),
                  std::vector<std::string>{"a.mp3"});
    }
}

// A pid no system hands out (beyond every pid limit, still a positive number).
constexpr const char* kGonePid = "2147483000";

TEST_F(Snapshots, BuildsALostRunLeftAreListedAgainOrCleared) {
    crate("A.crate", {"a.mp3"});
    const std::string dir = "appdata/Tolvane Pro/builds/";
    // Three leftovers follow: a complete archive that no entry names, a partial file of a process
    // that is gone, and an empty folder. The member's content is no real crate, so the archive
    // counts as one crate with 0 tracks.
    app.tree.write(dir + "0003/Subcrates.zip", write_zip({{"A.crate", "x"}}));
    app.tree.write(dir + "0004/Subcrates.zip." + std::string(kGonePid) + ".0.tmp", "partial");
    app.tree.mkdir(dir + "0005");
    // Looking changes nothing; listing again takes the archive's own time.
    const auto found = unlisted_builds(cfg, state);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].counts, (std::pair<int, int>(1, 0)));
    EXPECT_TRUE(app.tree.exists(dir + "0004"));
    // Tidying lists build 3 with the stamp and path that the lookup reported and removes the
    // folder that held nothing but the partial file. The empty folder 0005 stays, so the next
    // number is 6, not 4.
    tidy_builds(cfg, state);
    EXPECT_EQ(builds(), std::vector<std::int64_t>{3});
    EXPECT_EQ(state["snapshots"][0]["stamp"], found[0].stamp);
    EXPECT_EQ(state["snapshots"][0]["path"],
              paths::native.join(build_path(cfg, 3), "Subcrates.zip"));
    EXPECT_FALSE(app.tree.exists(dir + "0004"));
    EXPECT_TRUE(app.tree.exists(dir + "0005")); // still counts for the numbering
    EXPECT_EQ(next_build_number(cfg), 6);
}

// The argument is a build number, or a drive and a number split at the last colon: "/media/dj/A:B:
// 3 " gives drive /media/dj/A:B and build 3. Blanks around the number are dropped, and so is a
// separator at the end of the drive. An empty argument is valid and names no build, whereas a
// colon with no drive before it, or with no number after it, is refused.
TEST(UndoArgument, NamesABuildOfTheLibraryOrOfADrive) {
    struct Case {
        const char* argument;
        bool valid;
        const char* drive;
        std::optional<std::string> build;
    };
    const bool windows = paths::native.windows();
    const Case cases[] = {
        {"", true, "", std::nullopt},
        {" 7 ", true, "", "7"},
        {"abc", false, "", std::nullopt},
        {"x9", false, "", std::nullopt},
        {":2", false, "", std::nullopt},
        {"E:x", false, "", std::nullopt},
        {"E:2", true, "E", "2"},
        {"/media/dj/A:B: 3 ", true, "/media/dj/A:B", "3"},
        {"/media/dj/STICK/:2", true, "/media/dj/STICK", "2"},
        {"E:\\:12", true, windows ? "E" : "E:", "12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        const auto target = parse_undo_argument(c.argument);
        // This has to stop the test on a mismatch, because the checks below would otherwise be
        // skipped without a word for an argument wrongly refused.
        ASSERT_EQ(target.has_value(), c.valid);
        if (target) {
            EXPECT_EQ(target->drive, c.drive);
            EXPECT_EQ(target->build, c.build);
        }
    }
}

TEST_F(Snapshots, WhatAnInterruptedRestoreSetAsideComesBack) {
    crate("B.crate", {"new.mp3"});
    // An interrupted restore can leave two kinds of folder. Staged copies under .restoring are
    // dropped, so X never reaches the library. Files under .replaced-1 go back where the library
    // lacks them: A returns, while B keeps its present content over the older copy. The suffix x
    // is not a number, so that folder is left alone.
    app.tree.write("lib/_Serato_/.Subcrates.restoring/X.crate", "staged copy");
    app.tree.write("lib/_Serato_/.Subcrates.replaced-1/A.crate", "set aside");
    app.tree.write("lib/_Serato_/.Subcrates.replaced-1/B.crate", "older");
    app.tree.write("lib/_Serato_/.Subcrates.replaced-x/C.crate", "not ours");
    finish_interrupted_restore(cfg, state);
    EXPECT_EQ(app.tree.read(subcrates_rel("A.crate")), "set aside");
    EXPECT_EQ(read_crate_paths(paths::from_fs(app.tree.path(subcrates_rel("B.crate")))),
              std::vector<std::string>{"new.mp3"});
    EXPECT_FALSE(app.tree.exists(subcrates_rel("X.crate")));
    EXPECT_FALSE(app.tree.exists("lib/_Serato_/.Subcrates.restoring"));
    EXPECT_FALSE(app.tree.exists("lib/_Serato_/.Subcrates.replaced-1"));
    EXPECT_TRUE(app.tree.exists("lib/_Serato_/.Subcrates.replaced-x/C.crate"));
}

TEST_F(Snapshots, RestoreBringsBackFilesAndManifestAndCanBeUndone) {
    testing::LogCapture log;
    crate("House.crate", {"House/a.mp3"});
    app.tree.write(subcrates_rel("Nested/keep.crate"), "untouched");
    state["manifest"] = json::array({"House.crate"});
    const auto first = *snapshot_subcrates(cfg, state);
    // Manifest and folder both change after build 1. The safety snapshot, build 2, thus holds
    // Techno with its own manifest, and restoring the newest build afterwards undoes the first
    // restore.
    state["manifest"] = json::array({"Techno.crate"});
    crate("Techno.crate", {"t.mp3"});
    fs::remove(app.tree.path(subcrates_rel("House.crate")));

    const SnapshotEntry restored = restore_snapshot(cfg, state, std::nullopt);
    EXPECT_EQ(restored.build, 1);
    EXPECT_TRUE(app.tree.exists(subcrates_rel("House.crate")));
    EXPECT_FALSE(app.tree.exists(subcrates_rel("Techno.crate")));
    // Subfolders are not part of a snapshot, so a restore must neither remove nor change what lies
    // in them.
    EXPECT_EQ(app.tree.read(subcrates_rel("Nested/keep.crate")), "untouched");
    EXPECT_EQ(state["manifest"], json::array({"House.crate"}));
    EXPECT_EQ(builds(), (std::vector<std::int64_t>{1, 2})); // the safety snapshot
    EXPECT_TRUE(
        log.contains("INFO tolvane.snapshots: subcrates restored from build 0001 (" + first + ")"));

    restore_snapshot(cfg, state, std::nullopt); // the newest is the safety snapshot
    EXPECT_TRUE(app.tree.exists(subcrates_rel("Techno.crate")));
    EXPECT_FALSE(app.tree.exists(subcrates_rel("House.crate")));
    // Each build brings back the manifest it was taken with.
    EXPECT_EQ(state["manifest"], json::array({"Techno.crate"}));
}

// A restore writes only the crates that differ from the archive's and removes only those it
// lacks: an unchanged crate stays the very file it was (a hard link to it still shares it).
TEST_F(Snapshots, ARestoreTouchesOnlyTheCratesThatDiffer) {
    crate("Same.crate", {"s.mp3"});
    crate("Changed.crate", {"c.mp3"});
    state["manifest"] = json::array({"Changed.crate", "Same.crate"});
    snapshot_subcrates(cfg, state);
    crate("Changed.crate", {"c.mp3", "more.mp3"});
    crate("Extra.crate", {"e.mp3"});
    const auto link = app.tree.path("same-link");
    std::error_code ec;
    // The form with an error code does not throw, so a file system without hard links skips the
    // test instead of failing it. The link is made before the restore: had Same.crate been
    // replaced by an equal copy, the two names would no longer be the same file.
    fs::create_hard_link(app.tree.path(subcrates_rel("Same.crate")), link, ec);
    if (ec) {
        GTEST_SKIP() << "no hard links here: " << ec.message();
    }
    restore_snapshot(cfg, state, std::string("1"));
    EXPECT_TRUE(fs::equivalent(app.tree.path(subcrates_rel("Same.crate")), link));
    EXPECT_EQ(read_crate_paths(paths::from_fs(app.tree.path(subcrates_rel("Changed.crate")))),
              std::vector<std::string>{"c.mp3"});
    EXPECT_FALSE(app.tree.exists(subcrates_rel("Extra.crate")));
    EXPECT_EQ(state["manifest"], json::array({"Changed.crate", "Same.crate"}));
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(app.tree.path("lib/_Serato_"))) {
        beside.push_back(paths::from_fs(e.path().filename()));
    }
    EXPECT_EQ(beside, std::vector<std::string>{"Subcrates"}); // no journal, no work folder
}

// An older version kept each build's manifest in its entry: the next tidy-up moves it beside the
// archive, and the restore finds it there. A build whose listing was lost brings its own.
TEST_F(Snapshots, ManifestsInTheStateMoveBesideTheirArchives) {
    const std::string dir = "appdata/Tolvane Pro/builds/";
    crate("A.crate", {"a.mp3"});
    crate("B.crate", {"b.mp3"});
    crate("Mine.crate", {"m.mp3"});
    state["manifest"] = json::array({"A.crate", "B.crate"});
    snapshot_subcrates(cfg, state);
    crate("A.crate", {"changed.mp3"});
    snapshot_subcrates(cfg, state);
    // As the older version listed them; the third build's archive is gone.
    const std::string gone = paths::native.join(build_path(cfg, 3), "Subcrates.zip");
    // These lists differ from the A and B manifest that was written beside each archive when it
    // was taken. Finding them in the files after the tidy-up shows that the entry's list replaced
    // the file's.
    state["snapshots"][0]["manifest"] = json::array({"A.crate"});
    state["snapshots"][1]["manifest"] = json::array({"A.crate", "Mine.crate"});
    state["snapshots"].push_back(
        {{"build", 3}, {"stamp", "s"}, {"path", gone}, {"manifest", json::array({"A.crate"})}});
    app.tree.write(dir + "0004/Subcrates.zip", write_zip({{"A.crate", build_crate_bytes({})}}));
    app.tree.write(dir + "0004/manifest.json", R"(["A.crate"])");

    // Builds 1 and 2 hand their manifests over, and build 4 is listed from disk. Build 3 stays
    // listed, but its manifest is dropped without creating a folder for it.
    tidy_builds(cfg, state);
    EXPECT_EQ(builds(), (std::vector<std::int64_t>{1, 2, 3, 4}));
    for (const auto& entry : state["snapshots"]) {
        EXPECT_FALSE(entry.contains("manifest")) << entry.dump();
    }
    EXPECT_EQ(json::parse(app.tree.read(dir + "0001/manifest.json")), json::array({"A.crate"}));
    EXPECT_EQ(json::parse(app.tree.read(dir + "0002/manifest.json")),
              json::array({"A.crate", "Mine.crate"}));
    EXPECT_FALSE(app.tree.exists(dir + "0003"));

    // Set to a list that neither build has, so that what the restore leaves in the state must come
    // from the build's own file.
    state["manifest"] = json::array({"B.crate"});
    restore_snapshot(cfg, state, std::string("2"));
    EXPECT_EQ(state["manifest"], json::array({"A.crate", "Mine.crate"}));
    restore_snapshot(cfg, state, std::string("4"));
    EXPECT_EQ(state["manifest"], json::array({"A.crate"}));
}

// A build whose manifest file is missing or damaged restores as one that never had a manifest:
// the crates present that are managed now stay managed.
TEST_F(Snapshots, AMissingOrDamagedManifestFileCountsAsNone) {
    struct Case {
        const char* what;
        std::optional<std::string> text; // none: the file is removed
    };
    // The last text is well-formed JSON, a list nested 2000 deep, but holds no crate names. It has
    // to count as no manifest too, without making the restore fail.
    const Case cases[] = {
        {"missing", std::nullopt},
        {"not JSON", std::string("[\"A.crate\", ")},
        {"not a list", std::string(R"({"A.crate": true})")},
        {"nested deep", std::string(2000, '[') + std::string(2000, ']')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppFixture fresh;
        cfg["serato_subcrates"] = paths::from_fs(fresh.tree.path("lib/_Serato_/Subcrates"));
        state = default_state();
        const std::string sub = "lib/_Serato_/Subcrates/";
        fresh.tree.write(sub + "A.crate", build_crate_bytes({"a.mp3"}));
        fresh.tree.write(sub + "B.crate", build_crate_bytes({"b.mp3"}));
        state["manifest"] = json::array({"A.crate"});
        const auto archive = *snapshot_subcrates(cfg, state);
        const auto file = paths::to_fs(archive).parent_path() / "manifest.json";
        if (c.text) {
            platform::write_file_in_place(file, *c.text);
        } else {
            fs::remove(file);
        }
        // Folder and archive hold A and B. B is managed now and present, so it stays; Gone has no
        // file and drops out; A is present but not managed now, so it is not added, even though it
        // was managed when the build was taken.
        state["manifest"] = json::array({"B.crate", "Gone.crate"});
        restore_snapshot(cfg, state, std::string("1"));
        EXPECT_EQ(state["manifest"], json::array({"B.crate"}));
    }
}

TEST_F(Snapshots, RestoringTheOldestAtTheLimitProtectsIt) {
    crate("A.crate", {});
    cfg["snapshot_limit"] = 2;
    const auto oldest = *snapshot_subcrates(cfg, state);
    crate("A.crate", {"a.mp3"});
    snapshot_subcrates(cfg, state);
    crate("A.crate", {"b.mp3"});
    // The safety snapshot becomes build 3 while the limit is 2. Pruning would take build 1 first,
    // the very one being restored, so it is exempt for this call and builds 2 and 3 fill the
    // limit. The next ordinary snapshot, build 4, then removes both 1 and 2.
    restore_snapshot(cfg, state, std::string("1"));
    // The restored build does not count against the limit, so one more than the limit stays.
    EXPECT_EQ(builds(), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_TRUE(fs::exists(paths::to_fs(oldest)));
    crate("A.crate", {"c.mp3"});
    snapshot_subcrates(cfg, state); // an ordinary snapshot protects nothing
    EXPECT_EQ(builds(), (std::vector<std::int64_t>{3, 4}));
    EXPECT_FALSE(fs::exists(paths::to_fs(oldest)));
}

TEST_F(Snapshots, RefusalsChangeNothing) {
    crate("A.crate", {"a.mp3"});
    // The inner handler checks the message and throws again, so that the outer check still sees
    // the exception type.
    EXPECT_THROW(
        {
            try {
                restore_snapshot(cfg, state, std::nullopt);
            } catch (const SnapshotError& e) {
                EXPECT_STREQ(e.what(), "no snapshots have been taken yet");
                throw;
            }
        },
        SnapshotError);
    const auto archive = *snapshot_subcrates(cfg, state);
    struct Case {
        std::optional<std::string> build;
        std::string message;
    };
    // Text that is not a number is quoted in the message, with double quotes when it contains an
    // apostrophe itself. A valid but unknown number is shown padded, so 7 appears as 0007.
    const Case cases[] = {
        {std::string("abc"), "invalid build number: 'abc'"},
        {std::string("it's"), "invalid build number: \"it's\""},
        {std::string("7"), "no snapshot found for build 0007"},
        // The largest build number is one; a step past it is no number at all.
        {std::string("9223372036854775807"), "no snapshot found for build 9223372036854775807"},
        {std::string("9223372036854775808"), "invalid build number: '9223372036854775808'"},
    };
    // One copy is compared at the very end, so it covers all the refusals, the missing archive
    // included: none may list a safety snapshot or touch the manifest.
    const json before = state;
    for (const auto& c : cases) {
        try {
            restore_snapshot(cfg, state, c.build);
            FAIL() << c.message;
        } catch (const SnapshotError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    fs::remove(paths::to_fs(archive));
    try {
        restore_snapshot(cfg, state, std::string("1"));
        FAIL();
    } catch (const SnapshotError& e) {
        EXPECT_EQ(e.what(), "snapshot zip missing: " + archive);
    }
    EXPECT_EQ(state, before);
    EXPECT_TRUE(app.tree.exists(subcrates_rel("A.crate")));
}

TEST_F(Snapshots, DamagedArchivesAreRefusedBeforeAnythingIsDeleted) {
    crate("A.crate", {"a.mp3"});
    const auto archive = *snapshot_subcrates(cfg, state);
    const std::string good = platform::read_file(paths::to_fs(archive));
    std::string flipped = good;
    flipped[40] = static_cast<char>(flipped[40] ^ 0x55); // inside the compressed data
    // The three forms fail at different points: half a file lacks the directory at its end, plain
    // text has no zip structure at all, and the flipped byte leaves the structure whole but spoils
    // a member's content. Members must therefore be unpacked and checked before the folder is
    // touched.
    for (const std::string& bad :
         {good.substr(0, good.size() / 2), std::string("not a zip"), flipped}) {
        platform::write_file_in_place(paths::to_fs(archive), bad);
        const json before = state;
        try {
            restore_snapshot(cfg, state, std::nullopt);
            FAIL() << "accepted a damaged archive";
        } catch (const SnapshotError& e) {
            // Searching backwards from position 0 can match only at the start, so this tests the
            // prefix and leaves the rest of the message open.
            EXPECT_EQ(std::string(e.what()).rfind("snapshot zip damaged: " + archive, 0), 0u)
                << e.what();
        }
        EXPECT_EQ(state, before);
        EXPECT_TRUE(app.tree.exists(subcrates_rel("A.crate")));
        // Counting does not throw on a damaged archive; it reports no crates and no tracks.
        EXPECT_EQ(snapshot_counts(archive), (std::pair<int, int>{0, 0}));
    }
}

TEST_F(Snapshots, MembersAreFlattenedIntoTheFolder) {
    app.tree.mkdir(subcrates_rel(""));
    const std::string archive = paths::from_fs(app.tree.path("evil.zip"));
    // Members are written under their last path component, so ../escape.crate becomes escape.crate
    // inside the folder and nothing lands beside it. The folder entry and the bare ".." must not
    // make the restore fail.
    platform::write_file_in_place(paths::to_fs(archive),
                                  write_zip({{"../escape.crate", "x"},
                                             {"a/b.crate", build_crate_bytes({"b.mp3"})},
                                             {"/abs.crate", "y"},
                                             {"dir/", ""},
                                             {"..", "z"}}));
    state["snapshots"] = json::array({{{"build", 9}, {"stamp", "s"}, {"path", archive}}});
    // An entry from before manifests were kept: the crates present that were managed stay so.
    state["manifest"] = json::array({"b.crate", "escape.crate", "gone.crate"});
    // The folder was empty before this call, so which managed crates are present is judged after
    // the members are written. That keeps b and escape, drops gone, and leaves abs.crate unmanaged
    // although it now exists.
    restore_snapshot(cfg, state, std::nullopt);
    EXPECT_TRUE(app.tree.exists(subcrates_rel("escape.crate")));
    EXPECT_TRUE(app.tree.exists(subcrates_rel("b.crate")));
    EXPECT_TRUE(app.tree.exists(subcrates_rel("abs.crate")));
    EXPECT_FALSE(app.tree.exists("lib/_Serato_/escape.crate"));
    EXPECT_EQ(state["manifest"], json::array({"b.crate", "escape.crate"}));
}

TEST_F(Snapshots, EntriesWithoutBuildOrPath) {
    state["snapshots"] =
        json::parse(R"([{"stamp": "x"}, {"build": 3, "stamp": "y", "path": "p"}])");
    // An entry without a build reads as build 0 with an empty path. It stands first in the state
    // but comes last in the list, behind build 3.
    const auto listed = list_snapshots(state);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].build, 3);
    EXPECT_EQ(listed[1].build, 0);
    EXPECT_EQ(listed[1].path, "");
    try {
        // The number 0 finds the entry without a build, so the refusal is about its archive, and
        // the message ends in the empty path.
        restore_snapshot(cfg, state, std::string("0"));
        FAIL();
    } catch (const SnapshotError& e) {
        EXPECT_STREQ(e.what(), "snapshot zip missing: ");
    }
    // Pruning must also drop entries with no usable archive path, without failing on them.
    cfg["snapshot_limit"] = 0;
    prune_snapshots(cfg, state);
    EXPECT_TRUE(state["snapshots"].empty());
}

} // namespace
} // namespace tolvane
