// The first start of the desktop in a process of its own: the real start-up, wizard, folder
// chooser and question, answered by first_run_driver as a DJ would answer them.
#include "appdata/config.h"
#include "base/paths.h"
#include "platform/env.h"
#include "platform/process.h"
#include "support/app_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing::AppFixture;

// five_genres makes one folder per name, and the tests spell out what follows from them: five
// crates, listed on the Sync tab in this order. A name added here changes those expectations too.
const char* const GENRES[] = {"Disco", "House", "Jungle", "Soul", "Techno"};

// Each test runs the driver as a child process and judges it by what it leaves behind: exit code,
// report, log, saved settings and crate files. run_process is given arguments but no environment,
// so the constructor sets the variables in this process before a test starts the child.
class FirstRunProcess : public ::testing::Test {
protected:
    FirstRunProcess()
        : env_(paths::from_fs(app.tree.path("appdata")), paths::from_fs(app.tree.mkdir("home"))) {
        // Read before being overwritten, so that the destructor can put them back. The optional
        // keeps an unset variable apart from an empty one.
        saved_.emplace_back("QT_QPA_PLATFORM", platform::get_env("QT_QPA_PLATFORM"));
        saved_.emplace_back("XDG_RUNTIME_DIR", platform::get_env("XDG_RUNTIME_DIR"));
        platform::set_env("QT_QPA_PLATFORM", std::string("offscreen"));
        platform::set_env("XDG_RUNTIME_DIR", app.tree.mkdir("xdg").string());
        // A runtime directory is expected to be open to its owner alone; owner_all replaces
        // whatever mode mkdir gave it.
        fs::permissions(app.tree.path("xdg"), fs::perms::owner_all);
        // The library the wizard finds in the home folder's Music.
        app.tree.write("home/Music/_Serato_/database V2", "");
        // crates() iterates this folder, and directory_iterator throws if it is missing, so it
        // must exist even when no crate is made.
        app.tree.mkdir("home/Music/_Serato_/Subcrates");
        app.tree.mkdir("music");
    }
    ~FirstRunProcess() override {
        for (const auto& [name, value] : saved_) {
            platform::set_env(name, value);
        }
    }

    // Five folders of music, each a crate; the files are above the default minimum size.
    void five_genres() {
        for (const char* genre : GENRES) {
            app.tree.write(std::string("music/") + genre + "/track.mp3", std::string(60000, 'x'));
        }
    }
    std::string subcrates() const {
        // As the wizard stores it: in the system's own form.
        return paths::native.normalize(
            paths::from_fs(app.tree.path("home/Music/_Serato_/Subcrates")));
    }
    std::string music() const { return paths::from_fs(app.tree.path("music")); }

    struct Run {
        int exit_code = -1;
        std::vector<std::string> report;
    };
    // The driver gives up by itself after 60 seconds, noting "stuck" and exiting with 3. The limit
    // of 120 seconds here is longer, so that a start that hangs can usually still say so in the
    // report.
    Run start(const std::string& scenario) {
        const std::string report = paths::from_fs(app.tree.path("report.txt"));
        // The driver appends to its report, so lines of an earlier start in the same test would
        // otherwise count for this one. Removing a file that isn't there is no error.
        fs::remove(report);
        const auto driver =
            paths::to_fs(platform::self_exe_path()).parent_path() / TOLVANE_FIRST_RUN_DRIVER;
        const auto r = platform::run_process(paths::from_fs(driver), {scenario, report, music()},
                                             std::chrono::seconds(120));
        // A fatal ASSERT can't be used in a function that returns a value. The report is still
        // read after a timeout, so the test can print how far the driver came.
        EXPECT_FALSE(r.timed_out);
        Run run;
        run.exit_code = r.exit_code;
        std::string text = app.tree.exists("report.txt") ? app.tree.read("report.txt") : "";
        // Splits at newlines without an empty last entry: "window\nexit 0\n" has 14 characters,
        // gives "window" (0 to 5) and "exit 0" (7 to 12), and then pos is 14 and the loop ends. In
        // a last line without a newline, end is npos and substr stops at the end of the text.
        for (std::size_t pos = 0; pos < text.size();) {
            const std::size_t end = text.find('\n', pos);
            run.report.push_back(text.substr(pos, end - pos));
            pos = end == std::string::npos ? text.size() : end + 1;
        }
        return run;
    }
    // Matches a whole line, while mentions() below also finds a part of one.
    static bool has(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    static bool mentions(const std::vector<std::string>& lines, const std::string& part) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
    // A missing log reads as empty, so a check that some text is absent passes then too; the tests
    // pair it with one for text that must be there.
    std::string log() const {
        return app.tree.exists(app.app_rel("tolvane.log"))
                   ? app.tree.read(app.app_rel("tolvane.log"))
                   : std::string();
    }
    // Crate file name -> contents, of the library the wizard found.
    std::map<std::string, std::string> crates() const {
        // The map sorts by name, so two results compare equal whatever order the directory was
        // listed in.
        std::map<std::string, std::string> out;
        for (const auto& entry : fs::directory_iterator(paths::to_fs(subcrates()))) {
            const std::string name = paths::from_fs(entry.path().filename());
            out[name] = app.tree.read("home/Music/_Serato_/Subcrates/" + name);
        }
        return out;
    }
    // What the wizard's Start saves in simple mode for this library and music folder.
    Settings chosen_settings() const {
        // Starting from the defaults makes the comparison cover every other setting too: one the
        // wizard changed unasked would show up.
        Settings cfg = default_config();
        cfg["roots"] = json::array({{{"path", music()}, {"as_crate", false}}});
        cfg["serato_subcrates"] = subcrates();
        return cfg;
    }
    // config.json without what the window keeps of itself when the program ends.
    Settings saved_settings() const {
        Settings cfg = json::parse(app.tree.read(app.app_rel("config.json")));
        cfg.erase("ui");
        return cfg;
    }

    // The order of these members matters: env_ is built from paths in app's tree, so app must be
    // declared first, and it is then destroyed after env_.
    AppFixture app;
    testing::ScopedAppData env_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(FirstRunProcess, AFirstStartShowsTheWizardAndClosingItEndsWithTheDefaults) {
    const Run run = start("close");
    EXPECT_EQ(run.exit_code, 0);
    // Shows that the exit code of 0 came after the wizard had been up, not from a start that never
    // reached it.
    EXPECT_TRUE(has(run.report, "wizard: Tolvane setup")) << ::testing::PrintToString(run.report);
    EXPECT_FALSE(has(run.report, "window"));
    EXPECT_EQ(app.tree.read(app.app_rel("config.json")), to_file_text(default_config()));
    const std::string text = log();
    EXPECT_NE(text.find("setup cancelled; exiting"), std::string::npos) << text;
    EXPECT_EQ(text.find("Tolvane starting"), std::string::npos) << text;
}

TEST_F(FirstRunProcess, ASetupOverUnchangedCratesAsksNothingAndStarts) {
    five_genres();
    // The crates the folders give are there already, from an earlier installation.
    Settings earlier = default_config();
    earlier["roots"] = json::array({{{"path", music()}, {"as_crate", false}}});
    earlier["serato_subcrates"] = subcrates();
    // Serves only the preparing sync: config.json is deleted before the wizard runs, so
    // chosen_settings() doesn't contain this entry.
    earlier["serato_processes"] = json::array({testing::kSeratoStandIn});
    app.tree.write(app.app_rel("config.json"), to_file_text(earlier));
    ASSERT_EQ(testing::run_tolvane({"--sync-now"}).exit_code, 0);
    // Without its settings and state the program is at a first start again, while the crates stay
    // on disk for the wizard's setup to find unchanged.
    fs::remove(app.tree.path(app.app_rel("config.json")));
    fs::remove(app.tree.path(app.app_rel("state.json")));
    const auto before = crates();
    // One crate for each genre folder; with as_crate false the music folder itself adds none.
    ASSERT_EQ(before.size(), 5u);

    const Run run = start("no");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(has(run.report, "chooser: Choose a music folder to mirror"))
        << ::testing::PrintToString(run.report);
    // The driver starts the line for every message box with this, so it rules out an unexpected
    // warning as well as the question.
    EXPECT_FALSE(mentions(run.report, "box: ")) << ::testing::PrintToString(run.report);
    EXPECT_TRUE(has(run.report, "window"));
    EXPECT_EQ(saved_settings(), chosen_settings());
    EXPECT_EQ(crates(), before);
    const std::string text = log();
    EXPECT_EQ(text.find("first sync"), std::string::npos) << text;
    EXPECT_NE(text.find("Tolvane running"), std::string::npos) << text;
}

// Both answers must save the same settings and open the window; they differ only in the crates
// made, the log line and what the Sync tab shows.
TEST_F(FirstRunProcess, FiveNewCratesAreOfferedWithTheirCount) {
    struct Case {
        const char* answer;
        std::size_t crates;
        const char* line;
        const char* sync_tab; // what the window's Sync tab shows at once
    };
    // The driver joins the tab's rows with ", ", each as file name and status, and notes the tab's
    // empty line instead when there are no rows.
    const Case cases[] = {
        {"no", 0, "first sync declined by user", "sync tab: No plan yet. Press Test or Sync now."},
        {"yes", 5, "first sync complete (created 5 crates)",
         "sync tab: Disco.crate Created, House.crate Created, Jungle.crate Created, Soul.crate "
         "Created, Techno.crate Created"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // Makes each round a first start: the settings and state of the round before are gone, and
        // so are its crates, which would otherwise leave nothing to offer.
        fs::remove_all(app.tree.path("appdata"));
        fs::remove_all(app.tree.path("home/Music/_Serato_/Subcrates"));
        app.tree.mkdir("home/Music/_Serato_/Subcrates");
        five_genres();

        const Run run = start(c.answer);
        EXPECT_EQ(run.exit_code, 0);
        // The driver writes each newline of a box's text as a backslash and an n to keep it on one
        // report line, hence the doubled backslashes.
        EXPECT_TRUE(has(run.report, "box: Tolvane setup: Your music folders contain 5 crate(s) "
                                    "ready to create.\\n\\nCreate them now?"))
            << ::testing::PrintToString(run.report);
        EXPECT_TRUE(has(run.report, "window")) << "the application starts after the answer";
        EXPECT_TRUE(has(run.report, c.sync_tab)) << ::testing::PrintToString(run.report);
        EXPECT_EQ(saved_settings(), chosen_settings());
        EXPECT_EQ(crates().size(), c.crates);
        // Declining must leave no trace of a sync in the application's data either.
        if (c.crates == 0) {
            EXPECT_FALSE(app.tree.exists(app.app_rel("builds")));
        }
        const std::string text = log();
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        EXPECT_NE(text.find("Tolvane running"), std::string::npos) << text;
    }
}

} // namespace
} // namespace tolvane
