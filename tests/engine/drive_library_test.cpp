/*
 * Checks how the music folders of an attached fake drive are chosen and ordered, and which
 * folder's tracks a crate gets when two of them share its name.
 */
#include "base/paths.h"
#include "engine/drive_library.h"
#include "engine/serato.h"
#include "support/app_env.h"
#include "support/fake_drives.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

class DriveLibrary : public ::testing::Test {
protected:
    // A folder that stands for the drive's root.
    std::string drive(const std::string& letter) {
        return paths::from_fs(app.tree.mkdir("drives/" + letter));
    }
    void file(const std::string& letter, const std::string& rel) {
        app.tree.write("drives/" + letter + "/" + rel, "audio");
    }

    testing::AppFixture app;
    testing::FakeDrives drives;
};

TEST_F(DriveLibrary, CandidatesPutPreferredFoldersFirst) {
    for (const char* d : {"Audio", "Beats", "Music", "_Serato_", "Temp"}) {
        app.tree.mkdir(std::string("drives/E/") + d);
    }
    // A file in the drive's root adds no candidate, and neither do the _Serato_ and Temp folders
    // made above.
    file("E", "loose.mp3");
    drives.attach("E", DRIVE_REMOVEABLE, drive("E"));
    std::vector<std::string> names;
    for (const auto& c : music_folder_candidates("E", drives)) {
        names.push_back(paths::native.last_component(c));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Music", "Audio", "Beats"}));
}

TEST_F(DriveLibrary, TheLaterCandidateWinsASharedCrateName) {
    file("E", "Music/House/m.mp3");
    file("E", "Zeta/House/z.mp3");
    drives.attach("E", DRIVE_REMOVEABLE, drive("E"));
    const CratePlan plan = build_drive_plan("E", music_folder_candidates("E", drives), drives);
    // Music/House and Zeta/House both make a crate named House. Zeta comes later, so its track
    // replaces Music's instead of joining it.
    EXPECT_EQ(plan.at("House"), std::vector<std::string>{"Zeta/House/z.mp3"});
}

} // namespace
} // namespace tolvane
