/*
 * Checks that file_system_id gives equal ids within one file system, different ids across a mount
 * point, and nothing for a missing path.
 */
#include "base/paths.h"
#include "platform/volumes.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

namespace tolvane::platform {
namespace {

TEST(FileSystemId, SameForOneFileSystemAndNothingForAMissingPath) {
    testing::TempTree t;
    t.write("Music/House/a.mp3", "audio");
    const auto folder = file_system_id(paths::from_fs(t.root()));
    // Stops here when empty, since two empty results would compare equal below.
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(file_system_id(paths::from_fs(t.path("Music/House"))), folder);
    EXPECT_EQ(file_system_id(paths::from_fs(t.path("Music/House/a.mp3"))), folder);
    EXPECT_EQ(file_system_id(paths::from_fs(t.path("Music/Gone"))), std::nullopt);
}

TEST(FileSystemId, DiffersAcrossAMountPoint) {
    if (paths::native.windows()) {
        GTEST_SKIP() << "Windows finds volumes from the path's drive";
    }
    // The process file system is mounted on every Linux, never as part of "/".
    const auto proc = file_system_id("/proc");
    // An empty result would differ from the id of "/" and pass without showing anything.
    if (!proc) {
        GTEST_SKIP() << "no /proc here";
    }
    EXPECT_NE(file_system_id("/"), proc);
}

} // namespace
} // namespace tolvane::platform
