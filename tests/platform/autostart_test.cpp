#include "base/paths.h"
#include "platform/autostart.h"
#include "platform/env.h"
#include "support/app_env.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

namespace tolvane::platform {
namespace {

// Set, query, delete, delete again: on Windows through the registry (Wine's own under the test
// prefix), elsewhere through the XDG entry under a scratch home folder.
TEST(Autostart, SetQueryDeleteDeleteAgain) {
    testing::TempTree home;
    testing::ScopedAppData env(paths::from_fs(home.path("appdata")), paths::from_fs(home.root()));
    const auto saved_xdg = get_env("XDG_CONFIG_HOME");
    set_env("XDG_CONFIG_HOME", std::nullopt);

    const std::string exe = paths::native.windows() ? "C:\\Program Files\\Tolvane Pro\\Tolvane.exe"
                                                    : "/opt/Tolvane Pro/tolvane";
    set_autostart(false, exe); // make sure it starts absent
    EXPECT_FALSE(autostart_enabled());
    set_autostart(true, exe);
    EXPECT_TRUE(autostart_enabled());
    EXPECT_EQ(autostart_command(), "\"" + exe + "\"");
    set_autostart(true, exe); // replacing is fine
    EXPECT_EQ(autostart_command(), "\"" + exe + "\"");
    set_autostart(false, exe);
    EXPECT_FALSE(autostart_enabled());
    EXPECT_NO_THROW(set_autostart(false, exe));
    EXPECT_EQ(autostart_command(), std::nullopt);
    if (!paths::native.windows()) {
        EXPECT_FALSE(home.exists(".config/autostart/tolvane-pro.desktop"));
    }
    set_env("XDG_CONFIG_HOME", saved_xdg);
}

} // namespace
} // namespace tolvane::platform
