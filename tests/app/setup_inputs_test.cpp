// What the setup wizard saves, worked out without the toolkit.
#include "app/setup_inputs.h"
#include "support/setting_values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using json = nlohmann::ordered_json;

TEST(SetupInputs, SubcratesFromTheBrowsedFolder) {
    struct Case {
        // Held by reference, so a case must name a rules object that outlives the table, as
        // paths::win and paths::posix do.
        const paths::PathRules& rules;
        const char* chosen;
        const char* library;
    };
    // The path is normalised first, then "Subcrates" is added unless the last part already is that
    // name. Under the Windows rules case does not matter and the spelling chosen is kept.
    // "D:\Music\..\_Serato_\." becomes "D:\_Serato_", then "D:\_Serato_\Subcrates", while
    // "E:\_Serato_\SUBCRATES\" only loses its last separator.
    const Case cases[] = {
        {paths::win, "D:\\_Serato_", "D:\\_Serato_\\Subcrates"},
        {paths::win, "D:\\_Serato_\\subcrates", "D:\\_Serato_\\subcrates"},
        {paths::win, "D:\\Music", "D:\\Music\\Subcrates"},
        {paths::win, "D:/_Serato_/", "D:\\_Serato_\\Subcrates"},
        {paths::win, "E:\\_Serato_\\SUBCRATES\\", "E:\\_Serato_\\SUBCRATES"},
        {paths::win, "E:\\", "E:\\Subcrates"},
        {paths::win, "D:\\Music\\..\\_Serato_\\.", "D:\\_Serato_\\Subcrates"},
        {paths::posix, "/home/dj/Music/_Serato_/", "/home/dj/Music/_Serato_/Subcrates"},
        {paths::posix, "/home/dj/Music/_Serato_/Subcrates", "/home/dj/Music/_Serato_/Subcrates"},
    };
    // The rules are passed in explicitly, so the Windows cases give the same results on a POSIX
    // system and the other way round.
    for (const auto& c : cases) {
        EXPECT_EQ(subcrates_from_selection(c.chosen, c.rules), c.library) << c.chosen;
    }
}

// Without options the fragment has just three keys, and their order is part of the check. Slashes
// turned the wrong way, doubled or trailing are put right in the library and in the folders alike.
TEST(SetupInputs, FragmentHoldsTheLibraryAndTheFoldersNormalisedInOrderWithTheirModes) {
    const Settings fragment = setup_config_from_inputs("simple", "D:/_Serato_//Subcrates/",
                                                       {{"C:/Music/", false}, {"D:\\Sets", true}},
                                                       std::nullopt, paths::win);
    EXPECT_EQ(testing::keys_of(fragment),
              (std::vector<std::string>{"serato_subcrates", "roots", "collision_default"}));
    EXPECT_EQ(fragment["serato_subcrates"], "D:\\_Serato_\\Subcrates");
    EXPECT_EQ(fragment["roots"], json::parse(R"([{"path": "C:\\Music", "as_crate": false},
                                                 {"path": "D:\\Sets", "as_crate": true}])"));
    EXPECT_EQ(fragment["collision_default"], "keep_larger");
}

// The options handed over are valid and differ from the defaults, so if simple mode let one
// through, the key list or collision_default would show it.
TEST(SetupInputs, SimpleModeIgnoresTheOptions) {
    OptionInputs changed = default_option_inputs();
    changed["debounce_seconds"] = "30";
    changed["collision_default"] = "ask";
    changed["auto_sync"] = false;
    const Settings fragment = setup_config_from_inputs(
        "simple", "D:\\_Serato_\\Subcrates", {{"D:\\Music", false}}, options_from_inputs(changed));
    EXPECT_EQ(testing::keys_of(fragment),
              (std::vector<std::string>{"serato_subcrates", "roots", "collision_default"}));
    EXPECT_EQ(fragment["collision_default"], "keep_larger");
    // What Start saves is then the defaults with the library and the folders.
    Settings expected = default_config();
    // Both values are copied from the fragment rather than written out, because no path rules were
    // passed above and this test is not about how paths are spelled.
    expected["serato_subcrates"] = fragment["serato_subcrates"];
    expected["roots"] = fragment["roots"];
    // Comparing the dumped text makes the order of the keys count as well as their values.
    EXPECT_EQ(settings_with_fragment(fragment).dump(), expected.dump());
}

TEST(SetupInputs, AdvancedModePutsEveryOptionOnTopInPlace) {
    OptionInputs typed = default_option_inputs();
    typed["debounce_seconds"] = "30";
    // The list is split at the commas, the blanks around each name are trimmed and empty names are
    // dropped, which leaves "c" and "d" with their case unchanged.
    typed["skip_drives"] = " c , d ,,";
    typed["collision_default"] = "ask";
    typed["open_window_on_startup"] = true;
    const Settings fragment =
        setup_config_from_inputs("advanced", "D:\\_Serato_\\Subcrates", {{"D:\\Music", false}},
                                 options_from_inputs(typed), paths::win);
    // collision_default stays third although the options bring their own value for it: an existing
    // key is overwritten where it stands, and new keys are added after it.
    EXPECT_EQ(testing::keys_of(fragment),
              (std::vector<std::string>{
                  "serato_subcrates", "roots", "collision_default", "auto_sync", "debounce_seconds",
                  "min_file_size", "merge_sets_on_name_match", "decision_timeout_seconds",
                  "snapshot_limit", "watch_new_drives", "skip_drives", "open_window_on_startup"}));
    EXPECT_EQ(fragment["debounce_seconds"], 30);
    EXPECT_EQ(fragment["skip_drives"], json::array({"c", "d"}));
    EXPECT_EQ(fragment["collision_default"], "ask");
    EXPECT_EQ(fragment["open_window_on_startup"], true);
    // This field was not touched, but it too went through its text form on the page and has to
    // come back as a number.
    EXPECT_EQ(fragment["min_file_size"], 50000);

    // Saved over the defaults, every key keeps the defaults' order.
    const Settings saved = settings_with_fragment(fragment);
    EXPECT_EQ(testing::keys_of(saved), testing::keys_of(default_config()));
    EXPECT_EQ(saved["debounce_seconds"], 30);
    // The wizard's fragment has no serato_processes, so this value can only come from the defaults
    // underneath.
    EXPECT_EQ(saved["serato_processes"], default_config()["serato_processes"]);
}

// No options at all and an empty set of options must come to the same thing; collision_default is
// then still present.
TEST(SetupInputs, AdvancedModeWithoutOptionsGivesTheSimpleFragment) {
    for (const std::optional<Settings>& opts :
         {std::optional<Settings>(), std::optional<Settings>(json::object())}) {
        const Settings fragment = setup_config_from_inputs("advanced", "D:\\S\\Subcrates",
                                                           {{"D:\\M", false}}, opts, paths::win);
        EXPECT_EQ(testing::keys_of(fragment),
                  (std::vector<std::string>{"serato_subcrates", "roots", "collision_default"}));
    }
}

TEST(SetupInputs, TheDefaultPageReadsBackAsTheDefaults) {
    const OptionInputs page = default_option_inputs();
    // On the page a number and a list are text, while a flag stays a boolean. Reading the page
    // back has to restore the types, so that the dumped text below matches exactly.
    EXPECT_EQ(page["debounce_seconds"], "15");
    EXPECT_EQ(page["skip_drives"], "C");
    EXPECT_EQ(page["auto_sync"], true);
    EXPECT_EQ(options_from_inputs(page).dump(), ADVANCED_DEFAULTS.dump());
    ASSERT_EQ(std::size(OPTION_ROWS), ADVANCED_DEFAULTS.size());
}

TEST(SetupInputs, ANumberFieldThatIsNotAWholeNumberNamesTheFieldAndItsText) {
    OptionInputs typed = default_option_inputs();
    typed["snapshot_limit"] = "12a";
    // Caught by hand rather than with EXPECT_THROW because the message matters: it must give the
    // field's label and the text as typed. "12a" begins with a valid number, so reading only the
    // leading digits is not enough.
    try {
        options_from_inputs(typed);
        FAIL() << "12a was taken as a number";
    } catch (const InvalidOption& e) {
        EXPECT_STREQ(e.what(), "Snapshot limit: \"12a\" is not a whole number.");
    }
    // The same inputs are used again, so "12a" has to be replaced first, or the next call would
    // throw on account of it.
    typed["snapshot_limit"] = " 12 ";
    typed["debounce_seconds"] = "";
    EXPECT_THROW(options_from_inputs(typed), InvalidOption);
}

} // namespace
} // namespace tolvane
