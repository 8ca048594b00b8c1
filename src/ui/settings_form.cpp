#include "ui/settings_form.h"

#include "base/text.h"

#include <optional>

namespace tolvane::ui {

namespace {

nlohmann::ordered_json text_list(std::string_view text) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (auto& piece : text::split_list(text)) {
        list.push_back(std::move(piece));
    }
    return list;
}

} // namespace

SettingsForm settings_form(const Settings& cfg) {
    SettingsForm form;
    form.auto_sync = auto_sync(cfg);
    form.debounce_seconds = std::to_string(debounce_seconds(cfg));
    form.min_file_size = std::to_string(min_file_size(cfg));
    form.merge_sets_on_name_match = merge_sets_on_name_match(cfg);
    form.serato_subcrates = serato_subcrates(cfg);
    form.roots = roots(cfg);
    form.auto_open_window = auto_open_window(cfg);
    form.decision_timeout_seconds = std::to_string(decision_timeout_seconds(cfg));
    form.collision_default = collision_default(cfg);
    form.watch_new_drives = watch_new_drives(cfg);
    form.skip_drives = text::join(skip_drives(cfg), ", ");
    form.serato_processes = text::join(serato_processes(cfg), ", ");
    form.open_window_on_startup = open_window_on_startup(cfg);
    return form;
}

std::variant<Settings, InvalidEntry> collect_settings(const SettingsForm& form) {
    const struct {
        const char* label;
        const std::string& text;
    } numbers[] = {
        {"Debounce (seconds)", form.debounce_seconds},
        {"Minimum file size", form.min_file_size},
        {"Decision timeout (seconds)", form.decision_timeout_seconds},
    };
    std::optional<std::int64_t> values[3];
    for (int i = 0; i < 3; ++i) {
        values[i] = text::parse_whole_number(numbers[i].text);
        if (!values[i]) {
            return InvalidEntry{numbers[i].label, numbers[i].text};
        }
    }
    Settings record = nlohmann::ordered_json::object();
    record["auto_sync"] = form.auto_sync;
    record["debounce_seconds"] = *values[0];
    record["min_file_size"] = *values[1];
    record["merge_sets_on_name_match"] = form.merge_sets_on_name_match;
    record["serato_subcrates"] = std::string(text::trim(form.serato_subcrates));
    nlohmann::ordered_json roots = nlohmann::ordered_json::array();
    for (const auto& root : form.roots) {
        roots.push_back({{"path", root.path}, {"as_crate", root.as_crate}});
    }
    record["roots"] = std::move(roots);
    record["auto_open_window"] = form.auto_open_window;
    record["decision_timeout_seconds"] = *values[2];
    record["collision_default"] = form.collision_default;
    record["watch_new_drives"] = form.watch_new_drives;
    record["skip_drives"] = text_list(form.skip_drives);
    record["serato_processes"] = text_list(form.serato_processes);
    record["open_window_on_startup"] = form.open_window_on_startup;
    return record;
}

std::string invalid_entry_text(const InvalidEntry& entry) {
    if (text::trim(entry.text).empty()) {
        return entry.label + " is empty; enter a whole number.";
    }
    return entry.label + ": \"" + entry.text + "\" is not a whole number.";
}

} // namespace tolvane::ui
