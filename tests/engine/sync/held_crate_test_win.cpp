// A crate that another program holds open without sharing (a scanner, a backup tool, Serato
// itself): the snapshot takes every other file and names it, the sync writes the rest and fails
// that crate alone with the system's own words, and once it is let go the next sync is whole.
#include "base/paths.h"
#include "engine/crates.h"
#include "engine/snapshots.h"
#include "engine/sync/run.h"
#include "platform/files.h"
#include "platform/win_text.h"
#include "support/app_env.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Opens the file the way a program that shares nothing does, until the object ends.
class HeldOpen {
public:
    explicit HeldOpen(const fs::path& file)
        : h_(::CreateFileW(file.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~HeldOpen() { release(); }
    bool held() const { return h_ != INVALID_HANDLE_VALUE; }
    void release() {
        if (held()) {
            ::CloseHandle(h_);
            h_ = INVALID_HANDLE_VALUE;
        }
    }

private:
    HANDLE h_;
};

TEST(HeldCrate, TheSnapshotAndTheSyncGoOnWithoutItAndNameItWithTheSystemsReason) {
    testing::AppFixture app;
    Settings cfg = default_config();
    cfg["serato_subcrates"] = paths::from_fs(app.tree.path("lib/_Serato_/Subcrates"));
    AppState state = default_state();
    auto crate_path = [&](const std::string& file) {
        return app.tree.path("lib/_Serato_/Subcrates/" + file);
    };
    auto sync = [&](const CratePlan& plan) {
        SyncRequest request;
        request.plan = std::make_shared<const CratePlan>(plan);
        return run_sync(cfg, state, request);
    };
    ASSERT_TRUE(
        sync({{"House", {"h1.mp3"}}, {"Old", {"o.mp3"}}, {"Techno", {"t1.mp3"}}}).complete());
    const std::string house_before = platform::read_file(crate_path("House.crate"));

    const CratePlan changed{{"House", {"h1.mp3", "h2.mp3"}}, {"Techno", {"t1.mp3", "t2.mp3"}}};
    HeldOpen house(crate_path("House.crate"));
    ASSERT_TRUE(house.held()) << platform::win::error_text(::GetLastError());
    const SyncOutcome held = sync(changed);

    const std::string reason = platform::win::error_text(ERROR_SHARING_VIOLATION);
    ASSERT_EQ(held.failures.size(), 1u);
    EXPECT_EQ(held.failures[0].first, "House.crate");
    EXPECT_EQ(held.failures[0].second,
              "cannot be read for the backup, so it was left as it is: " + reason);
    // The rest is synced, and backed up first.
    EXPECT_EQ(read_crate_paths(paths::from_fs(crate_path("Techno.crate"))),
              (std::vector<std::string>{"t1.mp3", "t2.mp3"}));
    EXPECT_FALSE(fs::exists(crate_path("Old.crate")));
    ASSERT_TRUE(held.snapshot);
    EXPECT_EQ(snapshot_counts(*held.snapshot), (std::pair<int, int>{2, 2})); // Old and Techno
    // Still managed, so a later sync updates it.
    EXPECT_EQ(state["manifest"], json::array({"House.crate", "Techno.crate"}));

    house.release();
    EXPECT_EQ(platform::read_file(crate_path("House.crate")), house_before);
    const SyncOutcome after = sync(changed);
    EXPECT_TRUE(after.complete());
    EXPECT_EQ(read_crate_paths(paths::from_fs(crate_path("House.crate"))),
              (std::vector<std::string>{"h1.mp3", "h2.mp3"}));
}

} // namespace
} // namespace tolvane
