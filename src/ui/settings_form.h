#pragma once
// What the Settings tab's fields hold, and the two conversions: from the settings record into
// field texts, and from the fields into the record that Save hands to the controller. Kept apart
// from the widgets so the conversions are checked without a window.
#include "appdata/config.h"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvane::ui {

struct SettingsForm {
    bool auto_sync = true;
    std::string debounce_seconds;
    std::string min_file_size;
    bool merge_sets_on_name_match = true;
    std::string serato_subcrates;
    std::vector<Root> roots;
    bool auto_open_window = true;
    std::string decision_timeout_seconds;
    std::string collision_default;
    bool watch_new_drives = true;
    std::string skip_drives;
    std::string serato_processes;
    bool open_window_on_startup = false;
};

// The fields as the record fills them: whole numbers as decimal text, lists joined by ", ".
SettingsForm settings_form(const Settings& cfg);

// An entry that does not read as a whole number: the field's label and what it holds.
struct InvalidEntry {
    std::string label;
    std::string text;
};
// The record Save hands to the controller, its keys in the tab's order; or the first entry, in
// the order debounce, minimum size, decision timeout, that is not a whole number.
std::variant<Settings, InvalidEntry> collect_settings(const SettingsForm& form);
// The text of the "Invalid setting" box.
std::string invalid_entry_text(const InvalidEntry& entry);

} // namespace tolvane::ui
