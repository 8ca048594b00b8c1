// The Linux tolvane carries no toolkit: its one-shot commands never map a Qt library, and a start
// that runs the desktop becomes the desktop program beside it, or says in one line why it cannot.
#include "base/paths.h"
#include "platform/process.h"
#include "support/app_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;

struct TracedRun {
    platform::ProcessResult result;
    // The dynamic loader's account of every object the process opened, the desktop program's
    // included when the process became it.
    std::string loaded;
};

// Runs `exe` without a graphical session under the loader's trace of the files it opens
// (LD_DEBUG=files), the trace kept apart from the program's own streams.
TracedRun traced(const AppFixture& app, const fs::path& exe, const std::vector<std::string>& args) {
    const fs::path trace = app.tree.path("ld-trace");
    fs::remove_all(trace);
    fs::create_directories(trace);
    std::vector<std::string> env_args = {"-u",
                                         "DISPLAY",
                                         "-u",
                                         "WAYLAND_DISPLAY",
                                         "-u",
                                         "QT_QPA_PLATFORM",
                                         "LD_DEBUG=files",
                                         "LD_DEBUG_OUTPUT=" + paths::from_fs(trace / "ld"),
                                         paths::from_fs(exe)};
    env_args.insert(env_args.end(), args.begin(), args.end());
    TracedRun run{platform::run_process("env", env_args, std::chrono::seconds(120)), {}};
    for (const auto& e : fs::directory_iterator(trace)) {
        std::ifstream in(e.path());
        std::ostringstream text;
        text << in.rdbuf();
        run.loaded += text.str();
    }
    return run;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

const std::string kNoDisplay =
    "Tolvane Pro: the desktop needs a graphical session (no display found); the command-line "
    "options work without one, see --help\n";

TEST(DesktopProgram, OneShotCommandsMapNoToolkitLibrary) {
    AppFixture app;
    app.configure("  \"min_file_size\": 10,\n  \"serato_processes\": [\"no-such-serato-here\"]");
    app.tree.write("music/House/a.mp3", std::string(50, 'x'));
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string printed; // on standard output, or on error for a usage error
    };
    // In this order: the sync leaves a snapshot for the listing and the undo.
    const Case cases[] = {
        {{"--version"}, 0, "Tolvane Pro 1.1.1\n"},
        {{"--help"}, 0, "usage: Tolvane Pro"},
        {{"--no-such-option"}, 2, "unrecognized arguments: --no-such-option"},
        {{"--status"}, 0, "Tolvane Pro status: running\n"},
        {{"--pause"}, 0, "Tolvane paused\n"},
        {{"--resume"}, 0, "Tolvane resumed\n"},
        {{"--dry-run"}, 0, "Total crates: 1"},
        {{"--sync-now"}, 0, "Done. Restart Serato to see the updated crates."},
        {{"--list-versions"}, 0, "build 0001"},
        {{"--undo"}, 0, "Restored subcrates to build 0001."},
        {{"--clean"}, 0, "Done. Restart Serato to see the updated crates."},
        {{"--scan-duplicates"}, 0, "No duplicates found."},
    };
    for (const auto& c : cases) {
        const auto run = traced(app, testing::tolvane_exe(), c.args);
        const auto& r = run.result;
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0] << ": " << r.out << r.err;
        EXPECT_TRUE(has(c.exit_code == 2 ? r.err : r.out, c.printed))
            << c.args[0] << ": " << r.out << r.err;
        // The trace did record what was loaded, and none of it is Qt.
        EXPECT_TRUE(has(run.loaded, "libc.so")) << c.args[0] << ": " << run.loaded;
        EXPECT_FALSE(has(run.loaded, "libQt")) << c.args[0] << ": " << run.loaded;
    }
}

TEST(DesktopProgram, ADesktopStartBecomesTheDesktopProgramAndSaysOnceWhatItSays) {
    AppFixture app;
    app.configure("  \"auto_sync\": \"yes\"");
    const std::string warning = "Tolvane Pro: warning: setting \"auto_sync\" should be true or "
                                "false, not \"yes\"; using true\n";
    for (const auto& args : {std::vector<std::string>{}, {"--ui-check"}}) {
        const auto run = traced(app, testing::tolvane_exe(), args);
        const std::string what = args.empty() ? "no arguments" : args[0];
        EXPECT_EQ(run.result.exit_code, 2) << what;
        EXPECT_EQ(run.result.out, "") << what;
        // The warning and the refusal each once: the command line ran once, in the desktop
        // program, which is what loaded the toolkit.
        EXPECT_EQ(run.result.err, warning + kNoDisplay) << what;
        EXPECT_TRUE(has(run.loaded, "libQt6Widgets")) << what;
    }
}

TEST(DesktopProgram, WithoutAWorkingDesktopProgramADesktopStartFailsInOneLine) {
    AppFixture app;
    app.configure();
    const fs::path alone = app.tree.mkdir("alone");
    fs::copy_file(testing::tolvane_exe(), alone / "tolvane");
    const fs::path desktop = alone / TOLVANE_DESKTOP_PROGRAM;
    struct Case {
        const char* what;
        const char* content; // nothing: no desktop program at all
        fs::perms perms;
        const char* reason;
    };
    const Case cases[] = {
        {"missing", nullptr, fs::perms::none, "No such file or directory"},
        {"not executable", "#!/bin/sh\nexit 0\n", fs::perms::owner_read | fs::perms::owner_write,
         "Permission denied"},
        {"not a program", "not a program\n", fs::perms::owner_all, "Exec format error"},
    };
    for (const auto& c : cases) {
        fs::remove(desktop);
        if (c.content != nullptr) {
            app.tree.write("alone/" TOLVANE_DESKTOP_PROGRAM, c.content);
            fs::permissions(desktop, c.perms);
        }
        const auto run = traced(app, alone / "tolvane", {});
        EXPECT_EQ(run.result.exit_code, 2) << c.what;
        EXPECT_EQ(run.result.out, "") << c.what;
        EXPECT_EQ(run.result.err, "Tolvane Pro: error: cannot start the desktop: " +
                                      paths::from_fs(desktop) + ": " + c.reason + "\n")
            << c.what;
        // The one-shot commands need no desktop program.
        const auto status = traced(app, alone / "tolvane", {"--status"});
        EXPECT_EQ(status.result.exit_code, 0) << c.what << ": " << status.result.err;
        EXPECT_EQ(status.result.out, "Tolvane Pro status: running\n") << c.what;
    }
}

} // namespace
} // namespace tolvane
