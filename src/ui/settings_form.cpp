/*
 * Ties the shared page conversions to the Settings tab's page and words the message for a rejected
 * number.
 */
#include "ui/settings_form.h"

#include "base/text.h"

namespace tolvane::ui {

SettingsForm settings_form(const Settings& cfg) {
    return page_inputs(SettingsPage::settings_tab, cfg);
}

std::variant<Settings, InvalidEntry> collect_settings(const SettingsForm& form) {
    return page_settings(SettingsPage::settings_tab, form);
}

std::string invalid_entry_text(const InvalidEntry& entry) {
    // Trimming only decides whether the entry counts as empty; otherwise it is quoted as typed,
    // spaces included.
    if (text::trim(entry.text).empty()) {
        return entry.label + " is empty; enter a whole number.";
    }
    return entry.label + ": \"" + entry.text + "\" is not a whole number.";
}

} // namespace tolvane::ui
