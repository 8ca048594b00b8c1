#pragma once
// What the Settings tab's fields hold, and the two conversions: from the settings record into
// field values, and from the fields into the record that Save hands to the controller. Kept apart
// from the widgets so the conversions are checked without a window.
#include "app/settings_pages.h"

#include <string>
#include <variant>

namespace tolvane::ui {

// The tab's fields keyed by setting, in the tab's order (see PageInputs).
using SettingsForm = PageInputs;

// The fields as the record fills them: whole numbers as decimal text, lists joined by ", ".
SettingsForm settings_form(const Settings& cfg);

// The record Save hands to the controller, its keys in the tab's order; or the first entry, in
// the order debounce, minimum size, decision timeout, that is not a whole number.
std::variant<Settings, InvalidEntry> collect_settings(const SettingsForm& form);
// The text of the "Invalid setting" box.
std::string invalid_entry_text(const InvalidEntry& entry);

} // namespace tolvane::ui
