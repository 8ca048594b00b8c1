/*
 * Exercises saves that go through a temporary beside the target, and the clearing of temporaries
 * that dead writers left. Tests plant files named after a target, a process id and a number, then
 * check which survive a call. The id decides the outcome: this process's own plays a living
 * writer, while 2147483000 plays one that ended. Failure cases check that the error names the real
 * target and that the folder holds no leftovers.
 */
#include "base/paths.h"
#include "platform/files.h"
#include "platform/process_id.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace tolvane {
namespace {

TEST(ReplaceFile, TemporariesOfEndedWritersAreClearedAndLiveOnesKept) {
    testing::TempTree tree;
    // 2147483000: beyond every pid limit, so no process has it.
    const auto gone = tree.write("state.json.2147483000.3.tmp", "left by a killed run");
    const auto live = tree.write(
        "state.json." + std::to_string(platform::current_process_id()) + ".999.tmp", "in use");
    const auto other = tree.write("config.json.2147483000.1.tmp", "another file's");
    // config.json itself does not exist here: one leftover from a dead writer is enough. For
    // state.json the live temporary outweighs the dead one.
    EXPECT_TRUE(platform::replacement_abandoned(tree.path("config.json")));
    EXPECT_FALSE(platform::replacement_abandoned(tree.path("state.json"))); // one writer lives

    // The save clears only dead temporaries of its own target, so config.json's stays although its
    // writer is just as dead.
    platform::write_file_replacing(tree.path("state.json"), "{}");
    EXPECT_EQ(tree.read("state.json"), "{}");
    EXPECT_FALSE(std::filesystem::exists(gone));
    EXPECT_TRUE(std::filesystem::exists(live));
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_FALSE(platform::replacement_abandoned(tree.path("missing.json")));
}

TEST(ReplaceFile, AFailedSaveNamesTheFileItWasFor) {
    testing::TempTree tree;
    const auto path = tree.path("gone/state.json"); // its folder is missing: no temporary opens
    try {
        platform::write_file_replacing(path, "{}");
        FAIL() << "the save reported success";
    } catch (const std::system_error& e) {
        const std::string what = e.what();
        // rfind from position 0 can match only at the start, so 0 means the message begins with
        // this text.
        EXPECT_EQ(what.rfind("cannot write " + paths::from_fs(path) + ": ", 0), 0u) << what;
        EXPECT_EQ(what.find(".tmp"), std::string::npos) << what;
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory) << what;
    }
}

// A crate is replaced whole through a temporary beside it: one whose name takes the whole
// component limit too, and one that cannot be written is refused and kept, with no temporary
// left either way.
TEST(RewriteFile, ReplacesWholeOrRefusesAndLeavesNoTemporary) {
    testing::TempTree tree;
    // ".crate" is 6 characters, so the full name is exactly MAX_FILE_NAME long and leaves no room
    // to append a temporary's suffix.
    const std::string longest(paths::MAX_FILE_NAME - 6, 'n');
    const auto plain = tree.write("A.crate", "old");
    const auto wide = tree.write(longest + ".crate", "old");
    tree.mkdir("Folder.crate/inside");
    platform::rewrite_file(plain, "new");
    platform::rewrite_file(wide, "new, and longer than before");
    EXPECT_EQ(tree.read("A.crate"), "new");
    EXPECT_EQ(tree.read(longest + ".crate"), "new, and longer than before");
    // A folder that is not empty stands at the target, so the rewrite must throw and leave its
    // content alone.
    EXPECT_THROW(platform::rewrite_file(tree.path("Folder.crate"), "x"), std::system_error);
    EXPECT_TRUE(std::filesystem::is_directory(tree.path("Folder.crate/inside")));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tree.root())) {
        names.push_back(paths::from_fs(e.path().filename()));
    }
    // directory_iterator promises no order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"A.crate", "Folder.crate", longest + ".crate"}));
}

TEST(RewriteFile, AFolderSweepRemovesOnlyTemporariesWhoseWriterEnded) {
    testing::TempTree tree;
    const auto gone = tree.write("A.crate.2147483000.0.tmp", "cut short");
    const auto live = tree.write(
        "B.crate." + std::to_string(platform::current_process_id()) + ".7.tmp", "being written");
    // Ends in .tmp but carries no process id or number, so the sweep must pass it by.
    const auto other = tree.write("notes.tmp", "not ours");
    EXPECT_EQ(platform::remove_abandoned_temporaries(tree.root()), 1u);
    EXPECT_FALSE(std::filesystem::exists(gone));
    EXPECT_TRUE(std::filesystem::exists(live));
    EXPECT_TRUE(std::filesystem::exists(other));
}

} // namespace
} // namespace tolvane
