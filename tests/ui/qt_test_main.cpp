// The desktop's tests run real widgets: one QApplication for the whole run, on the offscreen
// platform unless the caller chose one (the tray's tests run on a real X server).
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // The toolkit wants a private runtime folder of its own.
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
        std::string folder = "/tmp/tolvane-ui-test-XXXXXX";
        if (::mkdtemp(folder.data()) != nullptr) {
            ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        }
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
