#include "base/paths.h"
#include "engine/serato.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/processes.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tolvane::platform {
namespace {

namespace fs = std::filesystem;

// The current folder and PATH for one test; both are put back after.
class ScopedSearchPlaces {
public:
    explicit ScopedSearchPlaces(const fs::path& folder)
        : folder_(fs::current_path()), path_(get_env("PATH")) {
        fs::current_path(folder);
        set_env("PATH", paths::from_fs(folder) + (path_ ? ";" + *path_ : ""));
    }
    ~ScopedSearchPlaces() {
        set_env("PATH", path_);
        std::error_code ignored;
        fs::current_path(folder_, ignored);
    }

private:
    fs::path folder_;
    std::optional<std::string> path_;
};

// A tasklist.exe planted in the current folder and on PATH must not decide whether Serato runs:
// the check runs the system's own copy.
TEST(SystemProcessLister, NeverRunsATasklistFoundAlongTheSearchPath) {
    if (!paths::native.windows()) {
        GTEST_SKIP() << "the process list comes from tasklist only on Windows";
    }
    testing::TempTree tree;
    const fs::path plant = tree.path("tasklist.exe");
    fs::copy_file(paths::to_fs(self_exe_path()).parent_path() / TOLVANE_PLANTED_TASKLIST, plant);
    {
        // The plant works: started by its path it says Serato runs and leaves its mark.
        ScopedSearchPlaces here(tree.root());
        const auto r = run_process(paths::from_fs(plant), {}, std::chrono::seconds(30));
        EXPECT_NE(r.out.find("Serato DJ Pro.exe"), std::string::npos) << r.out;
        ASSERT_TRUE(tree.exists("planted-tasklist-ran"));
        fs::remove(tree.path("planted-tasklist-ran"));
    }
    ScopedSearchPlaces here(tree.root());
    const auto listing = system_process_lister()->list();
    EXPECT_FALSE(tree.exists("planted-tasklist-ran"));
    if (listing) {
        EXPECT_EQ(listing->find("Serato DJ Pro.exe\",\"4242"), std::string::npos) << *listing;
    }
    EXPECT_FALSE(serato_running({"Serato DJ Pro"}));
    EXPECT_FALSE(tree.exists("planted-tasklist-ran"));
}

} // namespace
} // namespace tolvane::platform
