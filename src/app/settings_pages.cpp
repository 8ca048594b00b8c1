/*
 * Turns settings into the values a page's inputs show, and turns edited inputs back into settings.
 * Both directions walk the same filtered and sorted rows of the SETTINGS table and use each row's
 * key, so a row placed on a page is read and written without code of its own. The row's type picks
 * the conversion; numbers and text lists travel as text in between. No state is kept between
 * calls.
 */
#include "app/settings_pages.h"

#include "base/text.h"

#include <algorithm>
#include <tuple>

namespace tolvane {

namespace {

using json = nlohmann::ordered_json;

// A wizard row of 0 is a real position; a negative one keeps the setting off the options step.
bool shown_on(const SettingRow& row, SettingsPage page) {
    return page == SettingsPage::options_step ? row.wizard.row >= 0
                                              : row.tab.frame != TabFrame::none;
}

// Sort key of a row. The tab orders by frame, then row, then column, so (1, 2, 0) comes before (1,
// 2, 1); the wizard has one column and pads with zeros to give a triple as well.
auto place(const SettingRow& row, SettingsPage page) {
    return page == SettingsPage::options_step
               ? std::tuple(row.wizard.row, 0, 0)
               : std::tuple(static_cast<int>(row.tab.frame), row.tab.row, row.tab.column);
}

std::string entry_name(const SettingRow& row, SettingsPage page) {
    if (page == SettingsPage::settings_tab && row.tab.name != nullptr) {
        return row.tab.name;
    }
    // The label stands in for a missing name, less one closing colon: "Port:" becomes "Port".
    std::string name = page_label(row, page);
    if (!name.empty() && name.back() == ':') {
        name.pop_back();
    }
    return name;
}

// A field's text; a field the inputs lack reads as empty, which no number accepts.
std::string text_of(const PageInputs& inputs, const char* key) {
    const auto it = inputs.find(key);
    return it != inputs.end() && it->is_string() ? it->get<std::string>() : std::string();
}

json folder_objects(const std::vector<Root>& folders) {
    json list = json::array();
    for (const auto& folder : folders) {
        list.push_back({{"path", folder.path}, {"as_crate", folder.as_crate}});
    }
    return list;
}

} // namespace

std::vector<SettingRow> page_rows(SettingsPage page) {
    std::vector<SettingRow> rows;
    for (const auto& row : SETTINGS) {
        if (shown_on(row, page)) {
            rows.push_back(row);
        }
    }
    // Stable, so rows with an equal place keep their order in SETTINGS.
    std::stable_sort(rows.begin(), rows.end(), [page](const SettingRow& a, const SettingRow& b) {
        return place(a, page) < place(b, page);
    });
    return rows;
}

const char* page_label(const SettingRow& row, SettingsPage page) {
    if (page == SettingsPage::options_step && row.wizard.label != nullptr) {
        return row.wizard.label;
    }
    return row.label != nullptr ? row.label : "";
}

int page_width(const SettingRow& row, SettingsPage page) {
    return page == SettingsPage::options_step ? row.wizard.width : row.tab.width;
}

std::vector<std::string> page_choices(const SettingRow& row, SettingsPage page) {
    std::vector<std::string> choices;
    for (const char* choice : row.choices) {
        if (choice != nullptr) {
            choices.emplace_back(choice);
        }
    }
    // The tab lists choices by character value, capitals before small letters; the options step
    // keeps the table's order.
    if (page == SettingsPage::settings_tab) {
        std::sort(choices.begin(), choices.end());
    }
    return choices;
}

PageInputs page_inputs(SettingsPage page, const Settings& cfg) {
    PageInputs inputs = json::object();
    for (const auto& row : page_rows(page)) {
        switch (row.type) {
        case SettingType::flag:
            inputs[row.key] = flag_setting(cfg, row);
            break;
        case SettingType::whole_number:
            inputs[row.key] = std::to_string(whole_number_setting(cfg, row));
            break;
        case SettingType::text:
        case SettingType::folder:
            inputs[row.key] = text_setting(cfg, row);
            break;
        case SettingType::text_list:
            inputs[row.key] = text::join(text_list_setting(cfg, row), ", ");
            break;
        case SettingType::folder_list:
            inputs[row.key] = folder_objects(folder_list_setting(cfg, row));
            break;
        }
    }
    return inputs;
}

// The result holds only the keys of this page's rows. The first number that doesn't parse, in page
// order, ends the walk, and the settings gathered so far are dropped.
std::variant<Settings, InvalidEntry> page_settings(SettingsPage page, const PageInputs& inputs) {
    Settings out = json::object();
    for (const auto& row : page_rows(page)) {
        const auto it = inputs.find(row.key);
        switch (row.type) {
        // A missing or mistyped flag falls back to its default, unlike a missing number, which is
        // reported as an invalid entry with empty text.
        case SettingType::flag:
            out[row.key] = it != inputs.end() && it->is_boolean()
                               ? it->get<bool>()
                               : setting_default(row).get<bool>();
            break;
        case SettingType::whole_number: {
            const std::string typed = text_of(inputs, row.key);
            const auto number = text::parse_whole_number(typed);
            if (!number) {
                return InvalidEntry{entry_name(row, page), typed};
            }
            out[row.key] = *number;
            break;
        }
        case SettingType::text:
            out[row.key] = text_of(inputs, row.key);
            break;
        // Blanks around a folder are trimmed, while plain text above is kept exactly as typed.
        case SettingType::folder:
            out[row.key] = std::string(text::trim(text_of(inputs, row.key)));
            break;
        case SettingType::text_list:
            out[row.key] = text::split_list(text_of(inputs, row.key));
            break;
        case SettingType::folder_list:
            // Inputs use the same keys as settings, so the settings reader works on them directly;
            // rebuilding the objects keeps just path and as_crate.
            out[row.key] = it != inputs.end() && it->is_array()
                               ? folder_objects(folder_list_setting(inputs, row))
                               : setting_default(row);
            break;
        }
    }
    return out;
}

Settings page_defaults(SettingsPage page) {
    Settings defaults = json::object();
    for (const auto& row : page_rows(page)) {
        defaults[row.key] = setting_default(row);
    }
    return defaults;
}

} // namespace tolvane
