#pragma once
// Values for any row of the settings table, chosen by its type, for checks that walk the whole
// table: one of the row's type that is not its default, and one of another type.
#include "appdata/config.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tolvane::testing {

// The keys of a settings record, in its order.
inline std::vector<std::string> keys_of(const nlohmann::ordered_json& record) {
    std::vector<std::string> out;
    for (auto it = record.begin(); it != record.end(); ++it) {
        out.push_back(it.key());
    }
    return out;
}

// `folders`: the music folders a folder list is given; each but the first is mirrored as one
// crate.
inline nlohmann::ordered_json other_value(const SettingRow& row,
                                          const std::vector<std::string>& folders = {"/m/House",
                                                                                     "/m/Sets"}) {
    using json = nlohmann::ordered_json;
    const json& fallback = setting_default(row);
    switch (row.type) {
    case SettingType::flag:
        return !fallback.get<bool>();
    case SettingType::whole_number:
        return fallback.get<std::int64_t>() + 4321;
    case SettingType::text:
        // Another of the choices, or any other text.
        for (const char* choice : row.choices) {
            if (choice != nullptr && fallback != choice) {
                return choice;
            }
        }
        return fallback.get<std::string>() + " changed";
    case SettingType::folder:
        return "/elsewhere/Sub folder";
    case SettingType::text_list:
        return json::array({"Mixer One", "x"});
    case SettingType::folder_list: {
        json list = json::array();
        for (const auto& folder : folders) {
            list.push_back({{"path", folder}, {"as_crate", &folder != &folders.front()}});
        }
        return list;
    }
    }
    return nullptr;
}

inline nlohmann::ordered_json wrong_value(const SettingRow& row) {
    switch (row.type) {
    case SettingType::flag:
        return "yes";
    case SettingType::whole_number:
        return "12";
    case SettingType::text:
    case SettingType::folder:
        return 7;
    case SettingType::text_list:
        return "C";
    case SettingType::folder_list:
        return 5;
    }
    return nullptr;
}

} // namespace tolvane::testing
