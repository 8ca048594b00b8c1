// A music drive unmounted and mounted again: a tmpfs in a mount namespace of its own, so nothing
// outside the test sees it. The test starts itself again inside `unshare`; where the system
// allows no such namespace it is skipped with the reason.
#include "app/watcher.h"
#include "base/paths.h"
#include "platform/env.h"
#include "platform/process.h"
#include "support/manual_clock.h"
#include "support/temp_tree.h"
#include "support/watch_recorders.h"

#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace tolvane {
namespace {

using namespace std::chrono_literals;

constexpr const char* kInside = "TOLVANE_MOUNT_TEST_DIR";

// The half that runs inside the namespace, in the folder the outer half made.
void unmounted_and_mounted_again(const std::filesystem::path& dir) {
    const std::string usb = paths::from_fs(dir / "usb");
    const std::string music = paths::from_fs(dir / "usb" / "Music");
    std::filesystem::create_directories(usb);
    const auto mount_tmpfs = [&] { return ::mount("tmpfs", usb.c_str(), "tmpfs", 0, "size=1m"); };
    if (mount_tmpfs() != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs in this namespace: " << std::strerror(errno);
    }
    std::filesystem::create_directories(music);
    testing::ManualClock clock;
    testing::ToldChanges told;
    testing::ToldStatus status;
    // The drive's music folder, and the drive's top, whose bare mount point stays behind.
    DebouncedHandler handler(
        {music, usb}, 0.25, [] {}, nullptr, clock);
    RootWatch watch(told.observe(), status.callback(), 3.0, clock);
    watch.watch(&handler);
    ASSERT_TRUE(status.wait_for({}));

    ASSERT_EQ(::umount(usb.c_str()), 0) << std::strerror(errno);
    ASSERT_TRUE(status.wait_for({music}));
    ASSERT_EQ(mount_tmpfs(), 0) << std::strerror(errno);
    std::filesystem::create_directories(music);
    clock.advance(3s);
    ASSERT_TRUE(status.wait_for({}));
    // Both are watched on the drive mounted again, not on what was under it.
    std::filesystem::create_directories(dir / "usb" / "Music" / "House");
    std::filesystem::create_directories(dir / "usb" / "Top");
    EXPECT_TRUE(told.wait_for("House"));
    EXPECT_TRUE(told.wait_for("Top"));
    // The mount goes with the namespace, when this process ends.
}

TEST(WatcherMount, ADriveUnmountedAndMountedAgainIsWatchedAgain) {
    if (const auto inside = platform::get_env(kInside)) {
        unmounted_and_mounted_again(paths::to_fs(*inside));
        return;
    }
    testing::TempTree tree;
    const std::string self = platform::self_exe_path();
    const std::string filter =
        "--gtest_filter=WatcherMount.ADriveUnmountedAndMountedAgainIsWatchedAgain";
    std::string refused;
    // As the machine's administrator a mount namespace alone will do; otherwise one inside a user
    // namespace of its own.
    for (const std::vector<std::string>& ns :
         {std::vector<std::string>{"--mount"},
          std::vector<std::string>{"--user", "--map-root-user", "--mount"}}) {
        std::vector<std::string> args = ns;
        args.insert(args.end(), {"env", std::string(kInside) + "=" + paths::from_fs(tree.root()),
                                 self, filter});
        platform::ProcessResult r;
        try {
            r = platform::run_process("unshare", args, std::chrono::minutes(2));
        } catch (const std::exception& e) {
            GTEST_SKIP() << "cannot start unshare: " << e.what();
        }
        if (r.out.find("[ RUN      ]") == std::string::npos) {
            refused += r.err;
            continue; // the namespace was refused
        }
        if (r.out.find("[  SKIPPED ]") != std::string::npos) {
            GTEST_SKIP() << r.out;
        }
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
        return;
    }
    GTEST_SKIP() << "no mount namespace allowed here: " << refused;
}

} // namespace
} // namespace tolvane
