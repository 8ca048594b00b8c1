// Plans built through the real file system: non-ASCII names, and on Windows drive letters and
// names that differ only by letter case.
#include "base/paths.h"
#include "engine/crates.h"
#include "engine/sync/plan.h"
#include "platform/files.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

// The minimum size of 1 lets the two-byte files of these tests count as tracks. No root is a crate
// itself, so the crates are named after the folders below it.
Settings library_settings(const std::vector<std::string>& roots, const std::string& subcrates) {
    Settings cfg = default_config();
    cfg["min_file_size"] = 1;
    cfg["serato_subcrates"] = subcrates;
    for (const auto& r : roots) {
        cfg["roots"].push_back({{"path", r}, {"as_crate", false}});
    }
    return cfg;
}

TEST(PlanFiles, NonAsciiNamesSurviveTheWalkAndTheCrateFile) {
    TempTree t;
    const std::string cafe = "Caf\xc3\xa9";
    // The literal is split because a hex escape takes in as many hex digits as follow, and the c
    // of "code" is one.
    const std::string track = "\xc3\x9cn\xc3\xaf"
                              "code \xf0\x9f\x8e\xb5.mp3";
    t.write("Music/" + cafe + "/" + track, "xx");
    const std::string subcrates = paths::from_fs(t.mkdir("Music/_Serato_/Subcrates"));
    const auto built =
        build_plan_from_roots(library_settings({paths::from_fs(t.path("Music"))}, subcrates));
    ASSERT_EQ(built.plan.keys(), std::vector<std::string>{cafe});
    ASSERT_EQ(built.plan.at(cafe).size(), 1u);
    const std::string stored = built.plan.at(cafe)[0];
    // The library lies on the same drive or mount as the track, so the stored path has to be
    // relative to music_root.
    EXPECT_FALSE(paths::native.is_absolute(stored)) << stored;
    // Joined to music_root it must lead to the same file. equivalent compares the files
    // themselves, so a difference in spelling does not matter.
    EXPECT_TRUE(fs::equivalent(paths::to_fs(built.music_root) / paths::to_fs(stored),
                               t.path("Music/" + cafe + "/" + track)))
        << stored;

    platform::write_file_in_place(paths::to_fs(subcrates) / paths::to_fs(crate_file_name(cafe)),
                                  build_crate_bytes(built.plan.at(cafe)));
    // The crate is written and listed again, so name and track paths must survive both the file
    // name and the file's bytes.
    const ExistingCrates existing = existing_crates(subcrates);
    ASSERT_TRUE(existing.contains(cafe + ".crate"));
    EXPECT_EQ(existing.at(cafe + ".crate"), built.plan.at(cafe));
}

// A folder on a drive other than the temporary folder's, to hold a second root.
std::optional<fs::path> folder_on_another_drive(const fs::path& avoid) {
    // The root name is a letter and a colon, such as "C:", which is what the first two characters
    // of each candidate are compared with.
    const std::string own = paths::from_fs(avoid.root_name());
    // Tries Z: down to D: and takes the first drive where the folder can be made. For Z the folder
    // is Z:\\tmp\\tolvane-drive-test-90, as to_string gives the letter's character code.
    for (char letter = 'Z'; letter >= 'D'; --letter) {
        const std::string root = std::string(1, letter) + ":\\";
        if (root.substr(0, 2) == own) {
            continue;
        }
        std::error_code ec;
        const fs::path dir =
            fs::path(root) / "tmp" / ("tolvane-drive-test-" + std::to_string(letter));
        // The error code form is needed because a missing or read-only drive is expected here and
        // just means trying the next letter. A folder left from an earlier run is no error.
        fs::create_directories(dir, ec);
        if (!ec) {
            return dir;
        }
    }
    return std::nullopt;
}

TEST(PlanFiles, DriveLettersEndToEnd) {
    if (!paths::native.windows()) {
        GTEST_SKIP() << "drive letters exist only on Windows";
    }
    TempTree t;
    t.write("Music/House/a.mp3", "xx");
    const std::string subcrates = paths::from_fs(t.mkdir("Music/_Serato_/Subcrates"));
    const auto other = folder_on_another_drive(t.root());
    if (!other) {
        GTEST_SKIP() << "no second drive to write to";
    }
    fs::create_directories(*other / "Techno");
    platform::write_file_in_place(*other / "Techno" / "b.mp3", "xx");
    const auto built = build_plan_from_roots(
        library_settings({paths::from_fs(t.path("Music")), paths::from_fs(*other)}, subcrates));
    // The plan is already in memory, so the folder can go before the checks, and a failed ASSERT
    // cannot leave it behind.
    fs::remove_all(*other);
    // A track on the library's drive: its path from the drive's root, "/" separated.
    std::string on_drive = paths::from_fs(t.path("Music/House/a.mp3").relative_path());
    std::replace(on_drive.begin(), on_drive.end(), '\\', '/');
    EXPECT_EQ(built.plan.at("House"), std::vector<std::string>{on_drive});
    // A track on another drive keeps its whole path, drive letter and colon, "/" separated.
    std::string expected = paths::win.normalize(paths::from_fs(*other / "Techno" / "b.mp3"));
    std::replace(expected.begin(), expected.end(), '\\', '/');
    ASSERT_EQ(expected[1], ':');
    EXPECT_EQ(built.plan.at("Techno"), std::vector<std::string>{expected});
}

// Opening house.crate reaches House.crate, but the listing must give the name as it is stored,
// once.
TEST(PlanFiles, NamesDifferingOnlyByCaseAreOneFileOnWindows) {
    if (!paths::native.windows()) {
        GTEST_SKIP() << "only Windows folders ignore letter case";
    }
    TempTree t;
    t.write("Subcrates/House.crate", build_crate_bytes({"House/a.mp3"}));
    const std::string subcrates = paths::from_fs(t.path("Subcrates"));
    EXPECT_EQ(read_crate_paths(subcrates + "\\house.crate"),
              std::vector<std::string>{"House/a.mp3"});
    EXPECT_EQ(existing_crates(subcrates).keys(), std::vector<std::string>{"House.crate"});
}

} // namespace
} // namespace tolvane
