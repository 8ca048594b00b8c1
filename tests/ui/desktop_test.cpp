// The desktop start as a DJ meets it: the real tolvane executable under the offscreen platform.
#include "support/app_env.h"
#include "support/background_process.h"

#include "platform/env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tolvane {
namespace {

using testing::AppFixture;
using testing::run_tolvane;
using testing::tolvane_exe;

// Sets (or removes) environment variables for one test, restoring them afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::vector<std::pair<std::string, std::optional<std::string>>> values) {
        for (auto& [name, value] : values) {
            saved_.emplace_back(name, platform::get_env(name));
            platform::set_env(name, value);
        }
    }
    ~ScopedEnv() {
        for (auto& [name, value] : saved_) {
            platform::set_env(name, value);
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Windows shows windows without a display server: the tests of a missing or unreachable display
// are for the other systems.
bool showing_windows_needs_a_display_server() {
    ScopedEnv none({{"DISPLAY", std::nullopt},
                    {"WAYLAND_DISPLAY", std::nullopt},
                    {"QT_QPA_PLATFORM", std::nullopt}});
    return !platform::has_graphical_session();
}

class DesktopStart : public ::testing::Test {
protected:
    DesktopStart()
        : env_({{"QT_QPA_PLATFORM", "offscreen"},
                {"XDG_RUNTIME_DIR", app.tree.mkdir("xdg").string()}}) {
        std::filesystem::permissions(app.tree.path("xdg"), std::filesystem::perms::owner_all);
    }
    std::string log() const {
        return app.tree.exists(app.app_rel("tolvane.log"))
                   ? app.tree.read(app.app_rel("tolvane.log"))
                   : std::string();
    }
    AppFixture app;
    ScopedEnv env_;
};

TEST_F(DesktopStart, UiCheckShowsTheWindowAndEndsOnItsOwn) {
    app.configure();
    const auto started = std::chrono::steady_clock::now();
    const auto r = run_tolvane({"--ui-check"});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(r.timed_out);
    const std::string text = log();
    EXPECT_NE(text.find("Tolvane running"), std::string::npos) << text;
    EXPECT_NE(text.find("shutting down"), std::string::npos) << text;
    // Reported, not asserted: shared machines are noisy.
    std::cout << "--ui-check took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
}

TEST_F(DesktopStart, WithoutADisplayItSaysSoInOneLine) {
    if (!showing_windows_needs_a_display_server()) {
        GTEST_SKIP() << "this system shows windows without a display server";
    }
    app.configure();
    ScopedEnv no_display({{"DISPLAY", std::nullopt},
                          {"WAYLAND_DISPLAY", std::nullopt},
                          {"QT_QPA_PLATFORM", std::nullopt}});
    const auto r = run_tolvane({});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("needs a graphical session"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("command-line options work without one"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    // The command line still works in the same environment.
    EXPECT_EQ(run_tolvane({"--status"}).exit_code, 0);
}

TEST_F(DesktopStart, ADisplayThatCannotBeOpenedIsReportedNotACrash) {
    if (!showing_windows_needs_a_display_server()) {
        GTEST_SKIP() << "this system shows windows without a display server";
    }
    app.configure();
    ScopedEnv unreachable({{"DISPLAY", ":987"},
                           {"WAYLAND_DISPLAY", std::nullopt},
                           {"QT_QPA_PLATFORM", std::nullopt}});
    const auto r = run_tolvane({});
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find("Tolvane Pro: the desktop cannot open the display :987; the command-line "
                         "options work without one"),
              std::string::npos)
        << r.err;
    EXPECT_NE(log().find("the toolkit could not start"), std::string::npos) << log();
}

TEST_F(DesktopStart, UnconfiguredSaysWhatIsMissing) {
    const auto r = run_tolvane({});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.out.find("serato_subcrates"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("config.json"), std::string::npos) << r.out;
}

TEST_F(DesktopStart, ASecondStartSignalsTheFirstAndEnds) {
    app.configure();
    testing::BackgroundProcess first(tolvane_exe(), {});
    // The first is up once it logged its start.
    for (int i = 0; i < 200 && log().find("Tolvane running") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(log().find("Tolvane running"), std::string::npos) << log();
    const auto r = run_tolvane({});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string text = log();
    EXPECT_NE(text.find("existing instance signalled; exiting"), std::string::npos) << text;
    // The second started nothing: one start of the controller in the whole log.
    EXPECT_EQ(text.find("Tolvane starting"), text.rfind("Tolvane starting")) << text;
    EXPECT_TRUE(first.running());
}

} // namespace
} // namespace tolvane
