/*
 * Checks how parse_arguments turns a list of arguments into a ParseOutcome: its kind, its options
 * and its text. The tests call the parser directly, and the lists leave out the program name.
 * Tables of cases cover --undo and the usage errors, while the other tests cover shortened option
 * names and the help text.
 */
#include "app/cli_args.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using Kind = ParseOutcome::Kind;

// The states are no --undo, a bare --undo and --undo with a value. Only the first leaves the
// optional without a string, so a caller can tell a bare --undo from none.
TEST(ParseArguments, UndoKeepsItsThreeStatesApart) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> undo;
        bool status;
    };
    // The value is kept as typed, blanks included. "-3" is taken as a value despite its dash, but
    // "--status" after --undo is read as the next option.
    const Case cases[] = {
        {{}, std::nullopt, false},
        {{"--undo"}, "", false},
        {{"--undo", "7"}, "7", false},
        {{"--undo=7"}, "7", false},
        {{"--undo="}, "", false},
        {{"--undo", " 12 "}, " 12 ", false},
        {{"--undo", "-3"}, "-3", false},
        {{"--undo", "--status"}, "", true},
        {{"--status", "--un", "abc"}, "abc", true},
    };
    for (const auto& c : cases) {
        const ParseOutcome p = parse_arguments(c.args);
        // A failed ASSERT ends the whole test, so the options are compared only for outcomes of
        // kind run; p.text then shows the parser's message.
        ASSERT_EQ(p.kind, Kind::run) << p.text;
        EXPECT_EQ(p.options.undo, c.undo);
        EXPECT_EQ(p.options.status, c.status);
    }
}

TEST(ParseArguments, UnambiguousPrefixSelectsTheOption) {
    const ParseOutcome p = parse_arguments({"--sync", "--dry", "--scan", "--ui", "--vers"});
    ASSERT_EQ(p.kind, Kind::run) << p.text;
    EXPECT_TRUE(p.options.sync_now);
    EXPECT_TRUE(p.options.dry_run);
    EXPECT_TRUE(p.options.scan_duplicates);
    EXPECT_TRUE(p.options.ui_check);
    EXPECT_TRUE(p.options.version);
    // No prefix may set a neighbouring option: --status shares its first letter with --sync and
    // --scan, and --deep with --dry.
    EXPECT_FALSE(p.options.status);
    EXPECT_FALSE(p.options.deep);
    // --deep is refused without --scan-duplicates, so both are given. "--de" is the shortest form
    // that --dry-run does not also match.
    const ParseOutcome deep = parse_arguments({"--scan-duplicates", "--de"});
    ASSERT_EQ(deep.kind, Kind::run) << deep.text;
    EXPECT_TRUE(deep.options.scan_duplicates && deep.options.deep);
}

TEST(ParseArguments, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    // Unknown words are reported together, as "--bogus x" shows. An ambiguous prefix names its
    // candidates, and --pause accepts no value.
    const Case cases[] = {
        {{"music"}, "error: unrecognized arguments: music"},
        {{"--bogus", "x"}, "error: unrecognized arguments: --bogus x"},
        {{"-x"}, "error: unrecognized arguments: -x"},
        {{"--s"},
         "error: ambiguous option: --s could match --sync-now, --status, "
         "--scan-duplicates"},
        {{"--u"}, "could match --undo, --ui-check"},
        {{"--pause=1"}, "error: argument --pause: ignored explicit argument '1'"},
        {{"--status", "--"}, "unrecognized arguments: --"},
        {{"--deep"}, "error: argument --deep: only with --scan-duplicates"},
        {{"--d"}, "could match --dry-run, --deep"},
    };
    for (const auto& c : cases) {
        const ParseOutcome p = parse_arguments(c.args);
        EXPECT_EQ(p.kind, Kind::usage_error) << c.error;
        // rfind from position 0 can match only at the start, so the usage line must come first;
        // the error may follow anywhere.
        EXPECT_EQ(p.text.rfind("usage: Tolvane Pro [-h]", 0), 0u) << p.text;
        EXPECT_NE(p.text.find(c.error), std::string::npos) << p.text;
    }
}

TEST(ParseArguments, HelpListsEveryOptionWithItsText) {
    // The last list shows that --help wins over an option before it and an unknown word after it,
    // which would otherwise be a usage error.
    for (const auto& args :
         {std::vector<std::string>{"-h"}, {"--help"}, {"--he"}, {"--status", "--help", "bogus"}}) {
        const ParseOutcome p = parse_arguments(args);
        ASSERT_EQ(p.kind, Kind::help);
        EXPECT_NE(p.text.find("Serato crate autobot"), std::string::npos);
        // The blanks are part of the check: descriptions start 19 characters after the option
        // does, two past the 17 of --scan-duplicates.
        const char* rows[] = {
            "--sync-now         run a single sync then exit",
            "--dry-run          print the sync plan without writing",
            "--clean            backup and delete all old crates, then rebuild",
            "--pause            pause the autobot",
            "--resume           resume the autobot",
            "--status           print status",
            "--version          print version",
            "--list-versions    list saved snapshot versions",
            "--undo [BUILD]     restore the latest snapshot (or a specific build number)",
            "--ui-check         build the window and exit (smoke test)",
            "--scan-duplicates  scan crates for duplicate track references and print groups",
            "--deep             with --scan-duplicates: also compare file contents (reads the "
            "files)",
        };
        // Each row is searched for on its own, so the order of the rows is not checked.
        for (const char* row : rows) {
            EXPECT_NE(p.text.find(row), std::string::npos) << row;
        }
    }
}

} // namespace
} // namespace tolvane
