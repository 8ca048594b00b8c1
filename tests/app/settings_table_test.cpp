// Every row of the settings table reaches what is made from it: the defaults file, the typed
// reads with their wrong-type warnings, and both pages' fields and back.
#include "app/settings_pages.h"
#include "appdata/config.h"
#include "base/paths.h"
#include "support/app_env.h"
#include "support/setting_values.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace tolvane {
namespace {

using json = nlohmann::ordered_json;
using testing::other_value;
using testing::wrong_value;

// The reads by name that the rest of the program calls, one for each row of the table.
const std::map<std::string, std::function<json(const Settings&)>> NAMED_READS = {
    {"roots",
     [](const Settings& cfg) {
         // The roots come back as structs, so they are rebuilt as JSON objects to compare with
         // what the table holds. Both the order of the folders and the order of the two members
         // count, since ordered_json compares objects member by member in sequence.
         json list = json::array();
         for (const auto& root : roots(cfg)) {
             list.push_back({{"path", root.path}, {"as_crate", root.as_crate}});
         }
         return list;
     }},
    {"serato_subcrates", [](const Settings& cfg) { return json(serato_subcrates(cfg)); }},
    {"snapshot_limit", [](const Settings& cfg) { return json(snapshot_limit(cfg)); }},
    {"watch_new_drives", [](const Settings& cfg) { return json(watch_new_drives(cfg)); }},
    {"merge_sets_on_name_match",
     [](const Settings& cfg) { return json(merge_sets_on_name_match(cfg)); }},
    {"debounce_seconds", [](const Settings& cfg) { return json(debounce_seconds(cfg)); }},
    {"min_file_size", [](const Settings& cfg) { return json(min_file_size(cfg)); }},
    {"serato_processes", [](const Settings& cfg) { return json(serato_processes(cfg)); }},
    {"auto_sync", [](const Settings& cfg) { return json(auto_sync(cfg)); }},
    {"skip_drives", [](const Settings& cfg) { return json(skip_drives(cfg)); }},
    {"auto_open_window", [](const Settings& cfg) { return json(auto_open_window(cfg)); }},
    {"decision_timeout_seconds",
     [](const Settings& cfg) { return json(decision_timeout_seconds(cfg)); }},
    {"collision_default", [](const Settings& cfg) { return json(collision_default(cfg)); }},
    {"open_window_on_startup",
     [](const Settings& cfg) { return json(open_window_on_startup(cfg)); }},
};

// load_config() is called here for the file it leaves behind, not for its result. The file is
// parsed as ordered_json, which keeps the keys as written; a sorting JSON type would lose the
// table order that is being checked.
TEST(SettingsTable, EveryRowIsInTheDefaultsFileInTableOrder) {
    testing::AppFixture app;
    load_config();
    const json written = json::parse(app.tree.read(app.app_rel("config.json")));
    // This has to stop the test on a mismatch, because the loop below indexes SETTINGS by position
    // and a surplus key in the file would read past the end of the table.
    ASSERT_EQ(written.size(), std::size(SETTINGS));
    std::size_t i = 0;
    for (const auto& [key, value] : written.items()) {
        const SettingRow& row = SETTINGS[i++];
        EXPECT_EQ(key, row.key);
        // A row keeps its fallback as JSON text, so it is parsed before comparing; numbers, flags
        // and lists then compare by value and type, not by spelling.
        EXPECT_EQ(value, json::parse(row.fallback)) << row.key;
    }
    EXPECT_TRUE(setting_type_warnings(written).empty()) << "every default has its row's type";
}

// Takes each row through four states of the same key: the default, another valid value, a value of
// the wrong type, and no key. Only the second may change what the read returns.
TEST(SettingsTable, EveryRowHasANamedReadThatFallsBackToItsDefault) {
    for (const auto& row : SETTINGS) {
        SCOPED_TRACE(row.key);
        const auto read = NAMED_READS.find(row.key);
        ASSERT_NE(read, NAMED_READS.end()) << "no read by name";
        // A fresh copy of the defaults for each row keeps the earlier rows' changes out, so the
        // single warning expected below can only come from this row.
        Settings cfg = default_config();
        EXPECT_EQ(read->second(cfg), setting_default(row));
        cfg[row.key] = other_value(row);
        EXPECT_EQ(read->second(cfg), other_value(row));
        EXPECT_TRUE(setting_type_warnings(cfg).empty());

        // A wrong type does not fail the read: it gives the default, and the complaint comes
        // separately from setting_type_warnings().
        cfg[row.key] = wrong_value(row);
        EXPECT_EQ(read->second(cfg), setting_default(row));
        const auto warnings = setting_type_warnings(cfg);
        ASSERT_EQ(warnings.size(), 1u);
        // Position 0 means the warning starts with this text, for example: setting
        // "snapshot_limit" should be. What follows, the expected type's wording, is left open.
        EXPECT_EQ(warnings[0].find(std::string("setting \"") + row.key + "\" should be "), 0u)
            << warnings[0];
        cfg.erase(row.key);
        EXPECT_EQ(read->second(cfg), setting_default(row)) << "a missing key";
    }
    // The loop shows that no row lacks a read. With distinct keys in the table, equal counts also
    // rule out a read left here for a setting that the table no longer has.
    EXPECT_EQ(NAMED_READS.size(), std::size(SETTINGS));
}

// Each row on the page is first moved off its default, so a field that is lost on the way, or
// quietly filled with its default, shows up as a difference.
TEST(SettingsTable, EveryRowOnAPageComesBackFromItsFields) {
    for (const auto page : {SettingsPage::options_step, SettingsPage::settings_tab}) {
        SCOPED_TRACE(page == SettingsPage::options_step ? "options step" : "Settings tab");
        const auto rows = page_rows(page);
        Settings cfg = default_config();
        std::vector<std::string> shown;
        for (const auto& row : rows) {
            cfg[row.key] = other_value(row);
            // The keys are collected in page order. cfg holds the settings of the whole table, so
            // comparing with this list shows that the fields, and later the record read back, hold
            // just this page's rows in that order.
            shown.push_back(row.key);
            // What the widgets need of the row to show it.
            if (row.type != SettingType::folder_list) {
                EXPECT_STRNE(page_label(row, page), "") << row.key;
            }
            // A flag needs a label but no width, and a folder list is asked for neither; the
            // remaining types must have both.
            if (row.type != SettingType::flag && row.type != SettingType::folder_list) {
                EXPECT_GT(page_width(row, page), 0) << row.key;
            }
        }
        const PageInputs inputs = page_inputs(page, cfg);
        EXPECT_EQ(testing::keys_of(inputs), shown);
        const auto back = page_settings(page, inputs);
        ASSERT_TRUE(std::holds_alternative<Settings>(back));
        const Settings& record = std::get<Settings>(back);
        EXPECT_EQ(testing::keys_of(record), shown);
        for (const auto& row : rows) {
            EXPECT_EQ(record[row.key], other_value(row)) << row.key;
        }
    }
}

// Stored by hand as one crate, a drive root reaches the Settings tab, and so the file again when
// it saves, as an ordinary music folder.
TEST(SettingsTable, ADriveRootReachesTheSettingsTabAsAnOrdinaryMusicFolder) {
    // The root is taken from the current folder so that it is a real one under the native path
    // rules. It has to end in a separator, as the second path is made by appending to it: "/"
    // gives "/Sets".
    const std::string top = paths::native.root(paths::from_fs(std::filesystem::current_path()));
    Settings cfg = default_config();
    cfg["roots"] = nlohmann::ordered_json::array(
        {{{"path", top}, {"as_crate", true}}, {{"path", top + "Sets"}, {"as_crate", true}}});
    const PageInputs inputs = page_inputs(SettingsPage::settings_tab, cfg);
    ASSERT_TRUE(inputs.contains("roots"));
    EXPECT_EQ(inputs["roots"][0]["as_crate"], false) << top;
    // The folder just below the root keeps its mode, so it is being the root that clears the flag,
    // not a general reset on this page.
    EXPECT_EQ(inputs["roots"][1]["as_crate"], true);
    const auto saved = page_settings(SettingsPage::settings_tab, inputs);
    ASSERT_TRUE(std::holds_alternative<Settings>(saved));
    EXPECT_EQ(std::get<Settings>(saved)["roots"][0]["as_crate"], false);
}

// The text used is 2^63, one more than a signed 64-bit integer can hold. It is made of digits
// only, so this covers the range check and not just the check for stray characters.
TEST(SettingsTable, EachNumberFieldThatIsNoWholeNumberIsNamed) {
    // The names are the labels as each page words them, in page order. The lists also fix which
    // number fields a page has: four on the options step, three on the Settings tab.
    const std::pair<SettingsPage, std::vector<std::string>> pages[] = {
        {SettingsPage::options_step,
         {"Debounce (seconds)", "Minimum file size", "Decision timeout (0 = wait)",
          "Snapshot limit"}},
        {SettingsPage::settings_tab,
         {"Debounce (seconds)", "Minimum file size", "Decision timeout (seconds)"}},
    };
    for (const auto& [page, names] : pages) {
        std::vector<std::string> named;
        for (const auto& row : page_rows(page)) {
            if (row.type != SettingType::whole_number) {
                continue;
            }
            // The inputs are made anew for each row, so one field at a time is bad and the entry
            // reported can only be that one.
            PageInputs inputs = page_inputs(page, default_config());
            inputs[row.key] = "9223372036854775808";
            const auto back = page_settings(page, inputs);
            ASSERT_TRUE(std::holds_alternative<InvalidEntry>(back)) << row.key;
            EXPECT_EQ(std::get<InvalidEntry>(back).text, "9223372036854775808");
            named.push_back(std::get<InvalidEntry>(back).label);
        }
        EXPECT_EQ(named, names);
    }
}

} // namespace
} // namespace tolvane
