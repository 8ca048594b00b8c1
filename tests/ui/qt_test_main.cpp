// The desktop's tests run real widgets: one QApplication for the whole run, on the offscreen
// platform unless the caller chose one (the tray's tests run on a real X server).
#include "base/paths.h"
#include "platform/env.h"
#include "support/temp_tree.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    using tolvane::platform::get_env;
    using tolvane::platform::set_env;
    if (!get_env("QT_QPA_PLATFORM")) {
        set_env("QT_QPA_PLATFORM", "offscreen");
    }
    // The toolkit wants a private runtime folder of its own; removed when the run ends.
    tolvane::testing::TempTree runtime;
    if (!get_env("XDG_RUNTIME_DIR")) {
        std::filesystem::permissions(runtime.root(), std::filesystem::perms::owner_all);
        set_env("XDG_RUNTIME_DIR", tolvane::paths::from_fs(runtime.root()));
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
