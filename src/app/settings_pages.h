#pragma once
// The two pages that edit settings, the setup wizard's options step and the Settings tab, without
// the toolkit: which rows of the settings table each shows and in what order, and the
// conversions between a settings record and what the page's fields hold. The widgets only show
// these values and hand them back.
#include "appdata/config.h"

#include <string>
#include <variant>
#include <vector>

namespace tolvane {

enum class SettingsPage { options_step, settings_tab };

// The rows a page shows, top to bottom; on the Settings tab frame by frame, each of a frame's
// rows left to right.
std::vector<SettingRow> page_rows(SettingsPage page);
// A row's label on the page, and its field's width in characters.
const char* page_label(const SettingRow& row, SettingsPage page);
int page_width(const SettingRow& row, SettingsPage page);
// What a choice offers on the page: the options step lists the choices as the table does, the
// default first; the Settings tab lists them in alphabetical order.
std::vector<std::string> page_choices(const SettingRow& row, SettingsPage page);

// What a page's fields hold, keyed by setting in page order: a check box as true or false, the
// music folders as a list of {"path", "as_crate"} objects, every other field as its text.
using PageInputs = nlohmann::ordered_json;
// The fields as a settings record fills them: whole numbers as decimal text, lists joined by ", ".
PageInputs page_inputs(SettingsPage page, const Settings& cfg);

// A number field whose text is not a whole number: the field's name (its label without the
// colon, unless the table names it otherwise) and what it holds.
struct InvalidEntry {
    std::string label;
    std::string text;
};
// The settings record the fields stand for, its keys in page order: folders without blanks
// around them, lists split at commas with empty pieces dropped; or the first number field, in
// page order, that does not hold a whole number. A check box or a folder list the inputs lack
// reads as its default, any other field as empty.
std::variant<Settings, InvalidEntry> page_settings(SettingsPage page, const PageInputs& inputs);

// The defaults of the page's rows, in page order.
Settings page_defaults(SettingsPage page);

} // namespace tolvane
