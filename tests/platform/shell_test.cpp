#include "base/paths.h"
#include "platform/shell.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <system_error>

namespace tolvane::platform {
namespace {

// A path that does not exist is never handed over as if it had opened; the failure names it.
// (Without an opener installed at all, the start itself fails; either way it is an error.)
TEST(ShellOpen, AMissingPathFailsWithAnErrorNamingIt) {
    testing::TempTree tree;
    const std::string missing = paths::from_fs(tree.path("no such folder/config.json"));
    try {
        shell_open(missing);
        FAIL() << "opening a missing path succeeded";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
}

} // namespace
} // namespace tolvane::platform
