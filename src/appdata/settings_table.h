#pragma once
// Every setting that config.json holds from the first start, in one table: its key, type and
// default, its label, and whether and where the setup wizard's options step and the Settings tab
// show it. The defaults file, the typed reads, the wrong-type warnings and both pages are made
// from this table, so a new setting is one row here plus the code that uses it.
#include <array>
#include <string_view>

namespace tolvane {

enum class SettingType {
    flag,         // true or false: a check box
    whole_number, // a field holding a decimal number
    text,         // a field, or a read-only choice when the row has choices
    folder,       // text naming a folder: a field with a Browse button
    text_list,    // a list of texts: one field, the pieces separated by commas
    folder_list,  // the music folders: {"path", "as_crate"} objects, a frame of their own
};

// The Settings tab's frames, top to bottom, and their titles.
enum class TabFrame { none, sync, music_folders, prompts, drives, serato, startup };
inline constexpr const char* TAB_FRAME_TITLES[] = {
    "", "Sync", "Music folders", "Prompts", "Drives", "Serato", "Startup",
};

// Where the setup wizard's options step shows a setting: one setting a row.
struct WizardPlace {
    int row = -1;                // top to bottom; -1 when the step does not show it
    int width = 0;               // a field's width in characters
    const char* label = nullptr; // when the step words it other than the row's label
};

// Where the Settings tab shows a setting.
struct TabPlace {
    TabFrame frame = TabFrame::none; // none: the tab does not show it
    int row = 0;                     // within the frame, top to bottom
    int column = 0;                  // a second field on a row stands to the right of the first
    int width = 0;                   // a field's width in characters (a folder's: its least)
    const char* hint = nullptr;      // grey text right after the field
    const char* name = nullptr;      // how a failure names the field, when not its label
    const char* chooser = nullptr;   // a folder's chooser title
};

struct SettingRow {
    const char* key;
    SettingType type;
    const char* fallback; // the default, as JSON: what config.json holds on the first start
    const char* label;    // a check box's text, or the label before a field
    std::array<const char*, 4> choices{}; // the values a choice offers, its default first
    WizardPlace wizard{};
    TabPlace tab{};
};

// In config.json's order.
inline constexpr SettingRow SETTINGS[] = {
    {.key = "roots",
     .type = SettingType::folder_list,
     .fallback = "[]",
     .label = nullptr, // its frame says what it is
     .tab = {.frame = TabFrame::music_folders}},
    {.key = "serato_subcrates",
     .type = SettingType::folder,
     .fallback = R"("")",
     .label = "Subcrates folder:",
     .tab = {.frame = TabFrame::sync,
             .row = 3,
             .width = 44,
             .chooser = "Choose the Subcrates folder"}},
    {.key = "snapshot_limit",
     .type = SettingType::whole_number,
     .fallback = "20",
     .label = "Snapshot limit:",
     .wizard = {.row = 6, .width = 8}},
    {.key = "watch_new_drives",
     .type = SettingType::flag,
     .fallback = "true",
     .label = "Watch for new drives",
     .wizard = {.row = 7},
     .tab = {.frame = TabFrame::drives, .row = 0}},
    {.key = "merge_sets_on_name_match",
     .type = SettingType::flag,
     .fallback = "true",
     .label = "Merge Sets crates on name match",
     .wizard = {.row = 3},
     .tab = {.frame = TabFrame::sync, .row = 2}},
    {.key = "debounce_seconds",
     .type = SettingType::whole_number,
     .fallback = "15",
     .label = "Debounce (seconds):",
     .wizard = {.row = 1, .width = 8},
     .tab = {.frame = TabFrame::sync, .row = 1, .width = 8}},
    {.key = "min_file_size",
     .type = SettingType::whole_number,
     .fallback = "50000",
     .label = "Minimum file size:",
     .wizard = {.row = 2, .width = 8},
     .tab = {.frame = TabFrame::sync, .row = 1, .column = 1, .width = 10, .hint = "bytes"}},
    {.key = "serato_processes",
     .type = SettingType::text_list,
     .fallback = R"(["Serato DJ Pro", "Serato DJ Lite"])",
     .label = "Process names (comma-separated):",
     .tab = {.frame = TabFrame::serato, .row = 0, .width = 40}},
    {.key = "auto_sync",
     .type = SettingType::flag,
     .fallback = "true",
     .label = "Auto-sync when files change",
     .wizard = {.row = 0},
     .tab = {.frame = TabFrame::sync, .row = 0}},
    {.key = "skip_drives",
     .type = SettingType::text_list,
     .fallback = R"(["C"])",
     .label = "Skip drives (letters, comma-separated):",
     .wizard = {.row = 8, .width = 16},
     .tab = {.frame = TabFrame::drives, .row = 1, .width = 16}},
    {.key = "auto_open_window",
     .type = SettingType::flag,
     .fallback = "true",
     .label = "Auto-open window when a decision is needed",
     .tab = {.frame = TabFrame::prompts, .row = 0}},
    {.key = "decision_timeout_seconds",
     .type = SettingType::whole_number,
     .fallback = "0",
     .label = "Decision timeout (seconds, 0 = wait):",
     .wizard = {.row = 5, .width = 8, .label = "Decision timeout (0 = wait):"},
     .tab =
         {.frame = TabFrame::prompts, .row = 1, .width = 8, .name = "Decision timeout (seconds)"}},
    {.key = "collision_default",
     .type = SettingType::text,
     .fallback = R"("keep_larger")",
     .label = "Collision default:",
     .choices = {"keep_larger", "ask"},
     .wizard = {.row = 4, .width = 14},
     .tab = {.frame = TabFrame::prompts, .row = 1, .column = 1, .width = 14}},
    {.key = "open_window_on_startup",
     .type = SettingType::flag,
     .fallback = "false",
     .label = "Open window on startup",
     .wizard = {.row = 9},
     .tab = {.frame = TabFrame::startup, .row = 0}},
};

// A text that is one of a few values, shown as a read-only choice.
constexpr bool has_choices(const SettingRow& row) {
    return row.type == SettingType::text && row.choices[0] != nullptr;
}

// The row of `key`, found while compiling: a key the table lacks, or a row of another type than
// the reader expects, does not compile.
consteval const SettingRow& setting_row(std::string_view key) {
    for (const auto& row : SETTINGS) {
        if (key == row.key) {
            return row;
        }
    }
    throw "no row of the settings table has this key";
}
consteval const SettingRow& setting_row(std::string_view key, SettingType type) {
    const SettingRow& row = setting_row(key);
    if (row.type != type) {
        throw "this setting has another type in the settings table";
    }
    return row;
}

} // namespace tolvane
