// The real tolvane executable, run against a scratch application folder.
#include "app/cli.h"
#include "appdata/config.h"
#include "base/paths.h"
#include "engine/snapshots.h"
#include "support/app_env.h"
#include "support/fake_serato.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>

namespace tolvane {
namespace {

using testing::AppFixture;
using testing::run_tolvane;

// The added newline makes this a whole line of output, so a match also shows that the details
// start on a line of their own.
const std::string kNotConfigured = std::string(NOT_CONFIGURED_MSG) + "\n";

// The guard's message, then where and what to fill in (in the APPDATA of the test's fixture).
void expect_not_configured(const std::string& out) {
    EXPECT_EQ(out.substr(0, kNotConfigured.size()), kNotConfigured) << out;
    // A failed EXPECT above does not stop the helper, and substr throws when its start lies past
    // the end. The clamp turns output shorter than the message into empty details, which then fail
    // the finds below with a readable report.
    const std::string details = out.substr(std::min(out.size(), kNotConfigured.size()));
    const std::string config = config_path();
    EXPECT_NE(details.find("edit " + config + ":"), std::string::npos) << details;
    EXPECT_NE(details.find("\"serato_subcrates\""), std::string::npos) << details;
    EXPECT_NE(details.find("\"roots\": [{\"path\": "), std::string::npos) << details;
    // One newline ends the guard's message and one ends the details, so the details must fit on a
    // single line.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
}

// The dash is spelled as its three bytes, which keeps the check independent of how this source
// file is encoded. The space after \x94 matters: a hex digit there would be read as part of the
// escape.
TEST(CommandLine, NotConfiguredMessageHasTheEmDashInUtf8) {
    EXPECT_NE(kNotConfigured.find("yet \xe2\x80\x94 run"), std::string::npos);
}

TEST(CommandLine, VersionCreatesNothing) {
    AppFixture app;
    const auto r = run_tolvane({"--version"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "Tolvane Pro 1.1.1\n");
    EXPECT_EQ(r.err, "");
    // The application folder is still absent, so the version is printed before any setup takes
    // place.
    EXPECT_FALSE(app.tree.exists("appdata"));
}

// Four ways to misuse the command line: a positional argument, an unknown option, a prefix shared
// by several options (--status, --sync-now and --scan-duplicates begin with --s), and a value for
// a flag that takes none.
TEST(CommandLine, UsageErrorsExitTwoBeforeTouchingAnything) {
    for (const auto& args :
         {std::vector<std::string>{"music"}, {"--nope"}, {"--s"}, {"--status=1"}}) {
        // A new fixture for each case keeps a folder left by one run from deciding the check on
        // the next.
        AppFixture app;
        const auto r = run_tolvane(args);
        EXPECT_EQ(r.exit_code, 2) << args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("usage: Tolvane Pro"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Tolvane Pro: error: "), std::string::npos) << r.err;
        EXPECT_FALSE(app.tree.exists("appdata"));
    }
}

TEST(CommandLine, HelpExitsZero) {
    AppFixture app;
    const auto r = run_tolvane({"--help"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("--scan-duplicates"), std::string::npos);
    EXPECT_FALSE(app.tree.exists("appdata"));
}

// The refusal goes to stdout, unlike usage errors, which go to stderr, though both exit with 2.
// --undo appears bare, with a separate value and with an attached one, since the guard must act
// before the build number matters.
TEST(CommandLine, GuardRefusesEveryOneShotCommandBeforeSetup) {
    const std::vector<std::vector<std::string>> commands = {
        {"--status"},  {"--pause"},     {"--resume"},         {"--list-versions"},
        {"--undo"},    {"--undo", "3"}, {"--undo=3"},         {"--sync-now"},
        {"--dry-run"}, {"--clean"},     {"--scan-duplicates"}};
    for (const auto& args : commands) {
        AppFixture app;
        const auto r = run_tolvane(args);
        EXPECT_EQ(r.exit_code, 2) << args[0];
        expect_not_configured(r.out);
        // The run gets far enough to write a config for the user to edit and a log, but stops
        // before any state is stored.
        EXPECT_TRUE(app.tree.exists(app.app_rel("config.json")));
        EXPECT_TRUE(app.tree.exists(app.app_rel("tolvane.log")));
        EXPECT_FALSE(app.tree.exists(app.app_rel("state.json")));
    }
}

TEST(CommandLine, GuardLooksAtBothRootsAndSubcrates) {
    // The first config has a root and is still refused, so roots alone are not enough. The other
    // two name a subcrates folder and spoil only the roots: an empty list, then a number where a
    // list belongs, which must count as no roots and not crash the run.
    const char* configs[] = {R"({"roots": [{"path": "M"}], "serato_subcrates": ""})",
                             R"({"roots": [], "serato_subcrates": "S"})",
                             R"({"roots": 4, "serato_subcrates": "S"})"};
    for (const char* config : configs) {
        AppFixture app;
        app.tree.write(app.app_rel("config.json"), config);
        const auto r = run_tolvane({"--status"});
        EXPECT_EQ(r.exit_code, 2) << config;
        expect_not_configured(r.out);
        // Compared byte for byte: a config that is already there is not filled in or replaced,
        // even when the guard refuses it.
        EXPECT_EQ(app.tree.read(app.app_rel("config.json")), config);
    }
}

TEST(CommandLine, SettingsOfTheWrongTypeAreNamedAndTheirDefaultsUsed) {
    AppFixture app;
    // The inner quotes make both values JSON strings. "50000" is not converted to a number; the
    // 50000 in the warning is the default, which happens to be the same figure.
    app.configure("  \"min_file_size\": \"50000\",\n  \"auto_sync\": \"yes\"");
    const auto r = run_tolvane({"--status"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("Tolvane Pro: warning: setting \"min_file_size\" should be a whole "
                         "number, not \"50000\"; using 50000\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("setting \"auto_sync\" should be true or false, not \"yes\"; using true"),
              std::string::npos)
        << r.err;
    // The same warning must reach the log as well as stderr, there with a level and a logger name
    // in front.
    EXPECT_NE(app.tree.read(app.app_rel("tolvane.log"))
                  .find("WARNING tolvane.config: setting \"min_file_size\" should be"),
              std::string::npos);
}

// The runs share one fixture, so each sees the state.json left by the run before it; the order of
// the steps matters.
TEST(CommandLine, StatusPauseResume) {
    AppFixture app;
    app.configure();
    auto r = run_tolvane({"--status"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "Tolvane Pro status: running\n");
    // With no state file the status is running, and asking for it does not create one.
    EXPECT_FALSE(app.tree.exists(app.app_rel("state.json")));

    // When both flags are given only the pause is carried out, although --resume comes later on
    // the line.
    r = run_tolvane({"--pause", "--resume"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "Tolvane paused\n");
    // The first write also stores the other members with empty lists. The text is compared
    // exactly, including the two-space indent and the lack of a final newline.
    EXPECT_EQ(app.tree.read(app.app_rel("state.json")),
              "{\n  \"paused\": true,\n  \"manifest\": [],\n  \"snapshots\": [],\n"
              "  \"mirrored_drives\": []\n}");

    // --status wins over --resume, and the resume is dropped: the answer is still paused.
    r = run_tolvane({"--resume", "--status"});
    EXPECT_EQ(r.out, "Tolvane Pro status: paused\n");

    // An unambiguous prefix is accepted as the full option, in contrast to --s, which is a usage
    // error.
    r = run_tolvane({"--res"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "Tolvane resumed\n");
    EXPECT_NE(app.tree.read(app.app_rel("state.json")).find("\"paused\": false"),
              std::string::npos);
    EXPECT_EQ(run_tolvane({"--status"}).out, "Tolvane Pro status: running\n");
}

// Changing one member must not lose the rest, not even one the program does not know, such as
// "custom". Members keep their order, "paused" is appended, and the absent lists are not added as
// they are when there is no state file.
TEST(CommandLine, PauseKeepsOtherStateMembers) {
    AppFixture app;
    app.configure();
    const std::string stored = R"({"manifest": ["A.crate"], "custom": {"x": 1}})";
    app.tree.write(app.app_rel("state.json"), stored);
    EXPECT_EQ(run_tolvane({"--pause"}).exit_code, 0);
    EXPECT_EQ(app.tree.read(app.app_rel("state.json")),
              "{\n  \"manifest\": [\n    \"A.crate\"\n  ],\n  \"custom\": {\n    \"x\": 1\n  },\n"
              "  \"paused\": true\n}");
}

TEST(CommandLine, DamagedFilesAreReportedAndNeverRewritten) {
    struct Case {
        const char* file;
        const char* content;
        std::vector<std::string> args;
    };
    // Damage comes in two kinds: text that does not parse, and valid JSON whose top level is not
    // an object, as with [] and 42.
    const Case cases[] = {
        {"config.json", "{not json", {"--status"}},      {"config.json", "[]", {"--pause"}},
        {"state.json", "{\"paused\": tru", {"--pause"}}, {"state.json", "42", {"--resume"}},
        {"config.json", "{not json", {"--ui-check"}},
    };
    for (const auto& c : cases) {
        AppFixture app;
        // Without a working config the guard would refuse the run first, and the damaged state
        // would not be what is reported.
        if (std::string(c.file) == "state.json") {
            app.configure();
        }
        app.tree.write(app.app_rel(c.file), c.content);
        const auto r = run_tolvane(c.args);
        EXPECT_EQ(r.exit_code, 2) << c.file << " " << c.content;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.file), std::string::npos) << r.err;
        // The first newline must be the last character. Empty text would pass too, because npos
        // equals 0 - 1 in size_t, so the check for the file name above is needed as well.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_EQ(app.tree.read(app.app_rel(c.file)), c.content);
    }
}

TEST(CommandLine, AppDataPointingAtAFileFailsClearly) {
    AppFixture app;
    // A plain file takes the place where the application folder would be created, so creating it
    // must fail, and the file must survive.
    app.tree.write("appdata", "I am a file");
    const auto r = run_tolvane({"--status"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("cannot create the application folder"), std::string::npos) << r.err;
    EXPECT_EQ(app.tree.read("appdata"), "I am a file");
}

} // namespace
} // namespace tolvane

namespace tolvane {
namespace {

using testing::AppFixture;
using testing::run_tolvane;

// Gives each test a configured application folder. Snapshots are taken in this process and
// commands run in the executable; the two meet only through the files in the scratch tree, so
// state has to be saved before a command can see it.
class SnapshotCommands : public ::testing::Test {
protected:
    SnapshotCommands() { app.configure(); }
    void crate(const std::string& name, const std::string& content) {
        app.tree.write("serato/_Serato_/Subcrates/" + name, content);
    }
    std::string read_crate(const std::string& name) {
        return app.tree.read("serato/_Serato_/Subcrates/" + name);
    }
    // Takes a snapshot the way a sync does, through the engine in this process.
    void snapshot() {
        // Config and state are read afresh on each call, so builds and manifest entries stored
        // earlier by a test or a command are carried along.
        Settings cfg = load_config();
        AppState state = load_state();
        // ASSERT returns from this helper only. On failure the state is not saved, but the calling
        // test goes on.
        ASSERT_TRUE(snapshot_subcrates(cfg, state));
        save_state(state);
    }
    AppFixture app;
};

TEST_F(SnapshotCommands, ListVersions) {
    auto r = run_tolvane({"--list-versions"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "No snapshots yet.\n");
    crate("A.crate", "one");
    snapshot();
    crate("A.crate", "two");
    snapshot();
    r = run_tolvane({"--list-versions"});
    EXPECT_EQ(r.exit_code, 0);
    // regex_match has to cover the whole line, so a line with a remark after the path would fail.
    // Group 1 is the build number.
    const std::regex line(R"(build (\d{4})  \d{4}-\d\d-\d\d \d\d:\d\d:\d\d  (.*Subcrates\.zip))");
    std::vector<std::string> builds;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        builds.push_back(m[1]);
    }
    // Newest build first, the reverse of the order in which they were taken.
    EXPECT_EQ(builds, (std::vector<std::string>{"0002", "0001"}));
}

// The local time of a file, as a listing shows it.
std::string stamp_of(const std::filesystem::path& file) {
    // File times may count from another epoch than the system clock, so they are converted before
    // time_t is taken from them.
    const auto when = std::chrono::file_clock::to_sys(std::filesystem::last_write_time(file));
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::localtime(&t));
    return text;
}

// A lost or damaged state leaves the builds on disk: the listing shows them, marked, and changes
// nothing (no build is listed again, pruned or removed), and the undo then finds them.
TEST_F(SnapshotCommands, ListVersionsShowsBuildsOnDiskWithoutARecordAndChangesNothing) {
    crate("A.crate", "one");
    snapshot();
    crate("A.crate", "two");
    snapshot();
    crate("A.crate", "three");
    // Listings run newest first, so back() is build 1 and front() is build 2. Both paths are read
    // now, while the records still exist.
    const std::string recorded = list_snapshots(load_state()).back().path; // build 1
    const std::string lost = list_snapshots(load_state()).front().path;    // build 2
    // Build 2's record is lost; build 3 is a folder whose archive is no archive.
    AppState state = load_state();
    // The stored array runs oldest first, unlike the listing, so index 1 is build 2.
    state["snapshots"].erase(1);
    save_state(state);
    app.tree.write(app.app_rel("builds/0003/Subcrates.zip"), "not a zip");
    app.configure("  \"snapshot_limit\": 1"); // adopting build 2 would prune build 1
    // Fifty hours sets the archive's time well apart from the moment of the test, which shows that
    // an unrecorded build is dated by its file. It is also older than build 1, yet must still be
    // listed above it.
    const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::hours(50);
    std::filesystem::last_write_time(paths::to_fs(lost), past);
    const std::string state_before = app.tree.read(app.app_rel("state.json"));

    const std::string lost_line = "build 0002  " + stamp_of(paths::to_fs(lost)) + "  " + lost +
                                  "  (found on disk; its record is missing)\n";
    auto r = run_tolvane({"--list-versions"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // rfind from position 0 can match only at the start, so this tests a prefix: build 2 first,
    // then build 1.
    EXPECT_EQ(r.out.rfind(lost_line + "build 0001  ", 0), 0u) << r.out;
    // The newline directly after the path shows that a build with a record carries no remark.
    EXPECT_NE(r.out.find("  " + recorded + "\n"), std::string::npos) << r.out;
    // Two lines for three folders: build 3 is left out because its archive cannot be one, yet its
    // folder must remain.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    EXPECT_EQ(app.tree.read(app.app_rel("state.json")), state_before);
    for (const std::string build : {"0001", "0002", "0003"}) {
        EXPECT_TRUE(app.tree.exists(app.app_rel("builds/" + build))) << build;
    }

    // No state at all: every build on disk is listed, and the undo puts the one named back.
    std::filesystem::remove(app.tree.path(app.app_rel("state.json")));
    r = run_tolvane({"--list-versions"});
    EXPECT_EQ(r.out.rfind(lost_line, 0), 0u) << r.out;
    EXPECT_NE(r.out.find("  " + recorded + "  (found on disk; its record is missing)\n"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(app.tree.exists(app.app_rel("state.json")));
    r = run_tolvane({"--undo", "2"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // The crate held "three" before the undo, so "two" can only have come from the unrecorded
    // archive.
    EXPECT_EQ(read_crate("A.crate"), "two");
}

// Build 1 holds "before". The first undo keeps the current "after" as build 2 and then restores
// build 1, so a second plain undo goes to build 2 and brings "after" back.
TEST_F(SnapshotCommands, UndoTwiceComesBackToTheStart) {
    crate("A.crate", "before");
    // Written before the snapshot, which loads and saves this state, so the manifest is there to
    // be checked after both undos.
    app.tree.write(app.app_rel("state.json"), R"({"manifest": ["A.crate"]})");
    snapshot();
    crate("A.crate", "after");
    auto r = run_tolvane({"--undo"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Restored subcrates to build 0001. Restart Serato to see the change.\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("INFO subcrates restored from build 0001"), std::string::npos) << r.out;
    EXPECT_EQ(read_crate("A.crate"), "before");
    r = run_tolvane({"--undo"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Restored subcrates to build 0002."), std::string::npos) << r.out;
    EXPECT_EQ(read_crate("A.crate"), "after");
    const AppState state = load_state();
    EXPECT_EQ(manifest(state), std::vector<std::string>{"A.crate"});
}

TEST_F(SnapshotCommands, AFailedUndoChangesNothingAndItsRetryRestoresTheBuildMeant) {
    crate("A.crate", "before");
    crate("B.crate", "b");
    snapshot();
    crate("A.crate", "after");
    std::filesystem::remove(app.tree.path("serato/_Serato_/Subcrates/B.crate"));
    // A folder with something in it cannot be replaced by a file, so the restore fails at this
    // member although A.crate could be written.
    app.tree.mkdir("serato/_Serato_/Subcrates/B.crate/inside"); // blocks the member B.crate
    auto r = run_tolvane({"--undo"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.out.find("restore failed: cannot restore B.crate: "), std::string::npos) << r.out;
    EXPECT_EQ(read_crate("A.crate"), "after");
    EXPECT_TRUE(app.tree.exists("serato/_Serato_/Subcrates/B.crate/inside"));
    r = run_tolvane({"--list-versions"});
    EXPECT_NE(r.out.find("build 0001  "), std::string::npos) << r.out;
    // A build 2 left by the failed attempt would become the target of the next plain undo, which
    // would then put back "after" instead of "before".
    EXPECT_EQ(r.out.find("build 0002  "), std::string::npos) << r.out; // nothing to go back to

    std::filesystem::remove_all(app.tree.path("serato/_Serato_/Subcrates/B.crate"));
    r = run_tolvane({"--undo"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Restored subcrates to build 0001."), std::string::npos) << r.out;
    EXPECT_EQ(read_crate("A.crate"), "before");
}

TEST_F(SnapshotCommands, UndoWaitsForSeratoToClose) {
    if (!testing::NamedProcess::supported()) {
        GTEST_SKIP() << "no named process can be started here";
    }
    testing::NamedProcess serato;
    app.configure("  \"serato_processes\": [\"" + serato.name() + "\"]");
    crate("A.crate", "before");
    snapshot();
    crate("A.crate", "after");
    const std::string state_before = app.tree.read(app.app_rel("state.json"));
    // If the process could not be seen, the undo would go ahead and the checks below would fail
    // for a misleading reason.
    ASSERT_TRUE(serato.visible());
    const auto r = run_tolvane({"--undo"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "Serato is running - close it first, then rerun with --undo\n");
    EXPECT_EQ(read_crate("A.crate"), "after");
    // An unchanged state shows that the refusal comes before the current crates are recorded as a
    // new build.
    EXPECT_EQ(app.tree.read(app.app_rel("state.json")), state_before);
}

TEST_F(SnapshotCommands, UndoRefusals) {
    crate("A.crate", "x");
    auto r = run_tolvane({"--undo"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.out.find("restore failed: no snapshots have been taken yet\n"), std::string::npos);
    snapshot();
    r = run_tolvane({"--undo", "abc"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "invalid build number: abc\n");
    // Spaces around the number are ignored, and 7 is reported padded to four digits as 0007. A
    // well-formed number without a build gets a different message from text that is no number.
    r = run_tolvane({"--undo= 7 "});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.out.find("restore failed: no snapshot found for build 0007\n"), std::string::npos)
        << r.out;
    r = run_tolvane({"--undo", " 1 "});
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

} // namespace
} // namespace tolvane
