#include "base/paths.h"
#include "platform/files.h"
#include "platform/process_id.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(ReplaceFile, TemporariesOfEndedWritersAreClearedAndLiveOnesKept) {
    testing::TempTree tree;
    // 2147483000: beyond every pid limit, so no process has it.
    const auto gone = tree.write("state.json.2147483000.3.tmp", "left by a killed run");
    const auto live = tree.write(
        "state.json." + std::to_string(platform::current_process_id()) + ".999.tmp", "in use");
    const auto other = tree.write("config.json.2147483000.1.tmp", "another file's");
    EXPECT_TRUE(platform::replacement_abandoned(tree.path("config.json")));
    EXPECT_FALSE(platform::replacement_abandoned(tree.path("state.json"))); // one writer lives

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
        EXPECT_EQ(what.rfind("cannot write " + paths::from_fs(path) + ": ", 0), 0u) << what;
        EXPECT_EQ(what.find(".tmp"), std::string::npos) << what;
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory) << what;
    }
}

} // namespace
} // namespace tolvane
