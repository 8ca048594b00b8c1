#include "app/drives.h"
#include "base/paths.h"
#include "engine/crates.h"
#include "engine/duplicates.h"
#include "engine/serato.h"
#include "engine/snapshots.h"
#include "engine/sync/plan.h"
#include "platform/files.h"
#include "support/app_env.h"
#include "support/fake_drives.h"
#include "support/log_capture.h"
#include "support/wine_drive.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

class Answering : public BaseDecider {
public:
    std::vector<std::string> answers; // given in turn; "mirror" once they run out
    std::vector<std::string> asked;
    std::string allow_drive(const std::string& letter) override {
        asked.push_back(letter);
        if (answers.empty()) {
            return "mirror";
        }
        std::string a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
};

class Drives : public ::testing::Test {
protected:
    Drives() : records(default_config(), default_state()) {}

    // A folder that stands for the drive's root.
    std::string drive(const std::string& letter) {
        return paths::from_fs(app.tree.mkdir("drives/" + letter));
    }
    void file(const std::string& letter, const std::string& rel) {
        app.tree.write("drives/" + letter + "/" + rel, "audio");
    }
    // What texts call the drive: its letter on Windows, the folder standing for its mount point
    // elsewhere.
    std::string name(const std::string& letter) {
        return paths::native.windows() ? letter : paths::from_fs(app.tree.path("drives/" + letter));
    }
    std::string mirrored(const std::string& letter, int crates) {
        return "Mirrored drive " + name(letter) + (paths::native.windows() ? "\\" : "") + " (" +
               std::to_string(crates) + " crates)";
    }
    std::string subcrates_rel(const std::string& letter, const std::string& file = "") {
        return "drives/" + letter + "/_Serato_/Subcrates" + (file.empty() ? "" : "/" + file);
    }
    // Makes a monitor (drives present now are not offered), then attaches the drive and polls.
    std::vector<std::string> attach_and_poll(DriveMonitor& monitor, const std::string& letter,
                                             int type = DRIVE_REMOVEABLE,
                                             const std::string& identity = "") {
        drives.attach(letter, type, drive(letter), identity);
        monitor.tick();
        return messages;
    }
    std::function<void(const std::string&)> tray() {
        return [this](const std::string& m) { messages.push_back(m); };
    }

    testing::AppFixture app;
    testing::FakeDrives drives;
    SharedRecords records;
    std::vector<std::string> messages;
};

TEST_F(Drives, MirrorsTheMusicFoldersOfANewDrive) {
    testing::LogCapture log;
    file("E", "Music/House/a.mp3");
    file("E", "Music/b.mp3");
    DriveMonitor monitor(records, tray(), nullptr, 8.0, drives);
    EXPECT_EQ(attach_and_poll(monitor, "E"), std::vector<std::string>{mirrored("E", 1)});
    const std::string crate = app.tree.read(subcrates_rel("E", "House.crate"));
    EXPECT_EQ(crate.size(), 338u + 16u + 2u * 17u); // one track of 17 characters
    EXPECT_EQ(read_crate_paths_from_bytes(crate), std::vector<std::string>{"Music/House/a.mp3"});
    // A drive the system cannot tell apart is remembered by its letter or mount point.
    EXPECT_EQ(mirrored_drives(load_state()), std::vector<std::string>{name("E")});
    EXPECT_TRUE(log.contains("INFO tolvane.drives: drive " + name("E") +
                             ": created House.crate (1 tracks)"));
}

TEST_F(Drives, NothingToMirror) {
    testing::LogCapture log;
    file("E", "only-in-root.mp3");
    file("F", "Music/House/a.mp3");
    app.tree.write("drives/F/_Serato_/database V2", "");
    DriveMonitor monitor(records, tray(), nullptr, 8.0, drives);
    attach_and_poll(monitor, "E");
    attach_and_poll(monitor, "F");
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(app.tree.exists(subcrates_rel("E")));
    EXPECT_FALSE(app.tree.exists(subcrates_rel("F")));
    EXPECT_TRUE(log.contains("INFO tolvane.drives: no music folders found on drive " + name("E")));
    EXPECT_TRUE(log.contains("INFO tolvane.drives: drive " + name("F") +
                             " already has a Serato library; leaving it untouched"));
    EXPECT_TRUE(mirrored_drives(records.state()).empty());
    // Not remembered: offered again when attached again.
    Answering asker;
    DriveMonitor again(records, tray(), &asker, 8.0, drives);
    drives.detach("F");
    again.tick();
    attach_and_poll(again, "F");
    EXPECT_EQ(asker.asked, std::vector<std::string>{name("F")});
}

TEST_F(Drives, SkipAllIsRememberedInTheSettingsAndOnlyMirrorWritesLater) {
    file("F", "Music/House/a.mp3");
    Answering asker;
    asker.answers = {"skip_all", "mirror"};
    DriveMonitor monitor(records, tray(), &asker, 8.0, drives);
    attach_and_poll(monitor, "F", DRIVE_REMOVEABLE, "uuid 12AB \"GIGS\"");
    // Skipped by what it is, not by the letter it happened to have.
    EXPECT_EQ(skip_drives(load_config()), (std::vector<std::string>{"C", "uuid 12AB \"GIGS\""}));
    drives.detach("F");
    monitor.tick();
    attach_and_poll(monitor, "F", DRIVE_REMOVEABLE, "uuid 12AB \"GIGS\"");
    EXPECT_EQ(asker.asked, (std::vector<std::string>{name("F"), name("F")})); // asked again
    EXPECT_FALSE(app.tree.exists(subcrates_rel("F"))); // but "mirror" writes nothing
    EXPECT_TRUE(messages.empty());
}

TEST_F(Drives, SkipEntriesCompareExactly) {
    file("E", "Music/House/a.mp3");
    records.change_settings([](Settings& cfg) { cfg["skip_drives"] = json::array({"e"}); });
    DriveMonitor monitor(records, tray(), nullptr, 8.0, drives);
    attach_and_poll(monitor, "E");
    EXPECT_TRUE(app.tree.exists(subcrates_rel("E", "House.crate")));
}

TEST_F(Drives, OnlyRemovableAndFixedDrivesNeverMirroredAgain) {
    for (const char* d : {"N", "O", "E"}) {
        file(d, "Music/House/a.mp3");
    }
    Answering asker;
    DriveMonitor monitor(records, tray(), &asker, 8.0, drives);
    attach_and_poll(monitor, "N", DRIVE_REMOTE);
    attach_and_poll(monitor, "O", DRIVE_CDROM);
    attach_and_poll(monitor, "E", DRIVE_FIXED);
    EXPECT_EQ(asker.asked, std::vector<std::string>{name("E")});
    drives.detach("E");
    monitor.tick();
    attach_and_poll(monitor, "E");
    EXPECT_EQ(asker.asked, std::vector<std::string>{name("E")});
}

// Two sticks in turn under one letter: the second is offered, and the first is known again
// under another letter.
TEST_F(Drives, ADriveIsKnownByWhatItIsNotByItsLetter) {
    const std::string stick_a = "uuid 1111-AAAA \"STICK A\"";
    const std::string stick_b = "uuid 2222-BBBB";
    file("A", "Music/House/a.mp3");
    file("B", "Music/House/b.mp3");
    // What texts call a stick under a letter: the letter on Windows, the mount point elsewhere.
    const auto named = [&](const std::string& letter, const std::string& folder) {
        return paths::native.windows() ? letter : name(folder);
    };
    Answering asker;
    DriveMonitor monitor(records, tray(), &asker, 8.0, drives);
    const auto attach = [&](const std::string& letter, const std::string& folder,
                            const std::string& identity) {
        drives.attach(letter, DRIVE_REMOVEABLE, drive(folder), identity);
        monitor.tick();
        drives.detach(letter);
        monitor.tick();
    };
    attach("E", "A", stick_a);
    attach("E", "B", stick_b); // the same letter, another drive
    attach("F", "A", stick_a); // the first, under another letter
    EXPECT_EQ(asker.asked, (std::vector<std::string>{named("E", "A"), named("E", "B")}));
    EXPECT_EQ(messages.size(), 2u);
    EXPECT_TRUE(app.tree.exists(subcrates_rel("B", "House.crate")));
    EXPECT_EQ(mirrored_drives(load_state()), (std::vector<std::string>{stick_a, stick_b}));
}

// A letter remembered before drives were known by identity: on Windows it stands for the drive
// found under it, which is known by its identity from then on; elsewhere letters only counted
// mounts, and the drive is offered.
TEST_F(Drives, ALetterRememberedBeforeIdentities) {
    records.change_state([](AppState& s) { s["mirrored_drives"] = json::array({"E"}); });
    file("E", "Music/House/a.mp3");
    Answering asker;
    DriveMonitor monitor(records, tray(), &asker, 8.0, drives);
    attach_and_poll(monitor, "E", DRIVE_REMOVEABLE, "uuid 3333");
    if (paths::native.windows()) {
        EXPECT_TRUE(asker.asked.empty());
        EXPECT_EQ(mirrored_drives(load_state()), std::vector<std::string>{"uuid 3333"});
    } else {
        EXPECT_EQ(asker.asked, std::vector<std::string>{name("E")});
        EXPECT_EQ(mirrored_drives(load_state()), (std::vector<std::string>{"E", "uuid 3333"}));
    }
}

TEST_F(Drives, ForeignCratesOnTheDriveSurvive) {
    file("E", "Music/House/a.mp3");
    app.tree.write(subcrates_rel("E", "Mine.crate"), "theirs");
    DriveMonitor monitor(records, tray(), nullptr, 8.0, drives);
    attach_and_poll(monitor, "E");
    EXPECT_EQ(app.tree.read(subcrates_rel("E", "Mine.crate")), "theirs");
    EXPECT_TRUE(app.tree.exists(subcrates_rel("E", "House.crate")));
}

// A crate already in the drive's library was not made by the program: the mirror keeps it as it
// is, even where a folder of the drive gives a crate of that name, and says so.
TEST_F(Drives, ACrateAlreadyOnTheDriveIsKeptAndTheKeepLogged) {
    testing::LogCapture log;
    file("E", "Music/House/a.mp3");
    file("E", "Music/Garage/g.mp3");
    const std::string garage = build_crate_bytes({"Old/1.mp3", "Old/2.mp3", "Old/3.mp3"});
    app.tree.write(subcrates_rel("E", "Garage.crate"), garage);
    DriveMonitor monitor(records, tray(), nullptr, 8.0, drives);
    EXPECT_EQ(attach_and_poll(monitor, "E"), std::vector<std::string>{mirrored("E", 1)});
    EXPECT_EQ(app.tree.read(subcrates_rel("E", "Garage.crate")), garage);
    EXPECT_TRUE(app.tree.exists(subcrates_rel("E", "House.crate")));
    EXPECT_TRUE(log.contains("INFO tolvane.drives: drive " + name("E") +
                             ": kept Garage.crate, which was there already (not made by "
                             "Tolvane)"));
    EXPECT_FALSE(log.contains("created Garage.crate"));
}

TEST_F(Drives, AFailedMirrorIsLoggedAndOfferedAgain) {
    testing::LogCapture log;
    file("E", "Music/House/a.mp3");
    app.tree.write("drives/E/_Serato_/Subcrates", "a file in the way");
    Answering asker;
    DriveMonitor monitor(records, tray(), &asker, 8.0, drives);
    attach_and_poll(monitor, "E");
    EXPECT_TRUE(log.contains("ERROR tolvane.drives: failed to mirror drive " + name("E")));
    EXPECT_TRUE(mirrored_drives(records.state()).empty());
    drives.detach("E");
    monitor.tick();
    std::filesystem::remove(app.tree.path("drives/E/_Serato_/Subcrates"));
    attach_and_poll(monitor, "E");
    EXPECT_EQ(asker.asked, (std::vector<std::string>{name("E"), name("E")}));
    EXPECT_EQ(messages, std::vector<std::string>{mirrored("E", 1)});
}

TEST_F(Drives, ThePollingThreadFindsADriveAndStopsAtOnce) {
    file("G", "Music/House/a.mp3");
    drives.attach("C", DRIVE_FIXED, drive("C")); // present at the start: never offered
    file("C", "Music/House/c.mp3");
    std::atomic<int> synced{0};
    DriveMonitor monitor(
        records, [&](const std::string&) { ++synced; }, nullptr, 0.05, drives);
    monitor.start();
    drives.attach("G", DRIVE_REMOVEABLE, drive("G"));
    for (int i = 0; i < 300 && synced == 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(synced, 1);
    const auto before = std::chrono::steady_clock::now();
    monitor.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms);
    // Its thread may be ending a poll: the records it reads outlive it.
    monitor.wait_finished();
    EXPECT_FALSE(app.tree.exists(subcrates_rel("C")));
}

// While a mirrored drive stays attached its music is watched and its crates follow, under the
// main library's rules: a crate of a folder gone is deleted (the decider agreeing), a backup is
// taken first, and Serato's own database on the drive does not stop it. Detached, it is not
// followed; attached again, it catches up.
TEST_F(Drives, AMirroredDriveFollowsItsMusicWhileAttached) {
    if (paths::native.windows()) {
        GTEST_SKIP() << "under Wine the drive's change is not yet synced (open)";
    }
    records.change_settings([](Settings& cfg) { cfg["debounce_seconds"] = 0; });
    file("E", "Music/House/a.mp3");
    std::vector<std::string> told;
    std::mutex told_mutex;
    const auto told_now = [&] {
        std::lock_guard lock(told_mutex);
        return told;
    };
    DriveMonitor monitor(
        records,
        [&](const std::string& m) {
            std::lock_guard lock(told_mutex);
            told.push_back(m);
        },
        nullptr, 0.05, drives);
    monitor.start();
    drives.attach("E", DRIVE_REMOVEABLE, drive("E"), "uuid 4444");
    const auto eventually = [](const std::function<bool()>& done) {
        for (int i = 0; i < 2000 && !done(); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        return done();
    };
    ASSERT_TRUE(eventually([&] { return told_now().size() == 1; }));
    const std::string shown = paths::native.windows() ? "E\\" : name("E");
    app.tree.write("drives/E/_Serato_/database V2", "Serato's own"); // Serato used the drive

    // The drive's watch is armed on a worker: a change comes until it is seen.
    ASSERT_TRUE(eventually([&] {
        file("E", "Music/Techno/t.mp3");
        return app.tree.exists(subcrates_rel("E", "Techno.crate"));
    }));
    ASSERT_TRUE(eventually([&] { return told_now().size() == 2; }));
    EXPECT_EQ(told_now()[1], "Drive " + shown + " synced: 1 created, 0 updated, 0 deleted");

    std::filesystem::remove_all(app.tree.path("drives/E/Music/House"));
    ASSERT_TRUE(eventually([&] { return !app.tree.exists(subcrates_rel("E", "House.crate")); }));
    ASSERT_TRUE(eventually([&] { return told_now().size() == 3; }));
    EXPECT_EQ(told_now()[2], "Drive " + shown + " synced: 0 created, 0 updated, 1 deleted");
    const AppState state = load_state();
    const auto& library = state["drive_libraries"]["uuid 4444"];
    EXPECT_EQ(manifest(library), std::vector<std::string>{"Techno.crate"});
    // One before each run that changed crates there: the two changes, and any run that saw the
    // folder half-removed.
    EXPECT_GE(list_snapshots(library).size(), 2u);

    drives.detach("E");
    std::this_thread::sleep_for(200ms); // several polls: it is no longer followed
    file("E", "Music/Garage/g.mp3");
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(app.tree.exists(subcrates_rel("E", "Garage.crate")));
    drives.attach("F", DRIVE_REMOVEABLE, drive("E"), "uuid 4444"); // back, under another letter
    ASSERT_TRUE(eventually([&] { return app.tree.exists(subcrates_rel("E", "Garage.crate")); }));
    monitor.stop();
    monitor.wait_finished();
}

// A real drive appearing under Wine: the system's drive list, GetDriveTypeW and the file system
// all see it, and the monitor mirrors it.
TEST_F(Drives, ARealNewDriveUnderWine) {
    const std::string unix_folder =
        "/tmp/tolvane-wine-drive-" +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    const std::string through_z = "Z:" + unix_folder; // Wine shows "/" as drive Z:
    if (!paths::native.windows()) {
        GTEST_SKIP() << "needs Wine's mount manager";
    }
    std::error_code ec;
    std::filesystem::create_directories(paths::to_fs(through_z + "/Music/House"), ec);
    if (ec) {
        GTEST_SKIP() << "no Z: drive showing the Unix root: not Wine";
    }
    platform::write_file_in_place(paths::to_fs(through_z + "/Music/House/a.mp3"), "audio");
    char letter = 0;
    for (char c = 'P'; c <= 'Y' && !letter; ++c) {
        const auto present = get_logical_drives();
        if (std::find(present.begin(), present.end(), std::string(1, c)) == present.end()) {
            letter = c;
        }
    }
    ASSERT_NE(letter, 0);
    std::vector<std::string> got;
    DriveMonitor monitor(records, [&](const std::string& m) { got.push_back(m); });
    if (!testing::define_wine_drive(letter, unix_folder, DRIVE_REMOVEABLE)) {
        GTEST_SKIP() << "the mount manager refused the drive";
    }
    const std::string l(1, letter);
    EXPECT_EQ(drive_type(l), DRIVE_REMOVEABLE);
    monitor.tick();
    // The duplicate scan of the drive's library finds the track from the same root.
    const std::string library = l + ":\\_Serato_\\Subcrates";
    const auto resolved = make_resolve(serato_music_root(library))("Music/House/a.mp3");
    const bool found = resolved && std::filesystem::is_regular_file(paths::to_fs(*resolved));
    testing::remove_wine_drive(letter);
    EXPECT_TRUE(found) << resolved.value_or("(nothing)");
    EXPECT_EQ(got, std::vector<std::string>{"Mirrored drive " + l + "\\ (1 crates)"});
    EXPECT_EQ(read_crate_paths(through_z + "/_Serato_/Subcrates/House.crate"),
              std::vector<std::string>{"Music/House/a.mp3"});
    std::filesystem::remove_all(paths::to_fs(through_z), ec);
}

} // namespace
} // namespace tolvane
