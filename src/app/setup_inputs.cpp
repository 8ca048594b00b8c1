#include "app/setup_inputs.h"

#include "base/text.h"

namespace tolvane {

namespace {

using json = nlohmann::ordered_json;

Settings make_advanced_defaults() {
    Settings d = json::object();
    d["auto_sync"] = true;
    d["debounce_seconds"] = 15;
    d["min_file_size"] = 50000;
    d["merge_sets_on_name_match"] = true;
    d["collision_default"] = "keep_larger";
    d["decision_timeout_seconds"] = 0;
    d["snapshot_limit"] = 20;
    d["watch_new_drives"] = true;
    d["skip_drives"] = json::array({"C"});
    d["open_window_on_startup"] = false;
    return d;
}

// A field's text; a value the page never held reads as empty, which no number accepts.
std::string text_of(const OptionInputs& inputs, const char* key) {
    const auto it = inputs.find(key);
    return it != inputs.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

const Settings ADVANCED_DEFAULTS = make_advanced_defaults();

OptionInputs default_option_inputs() {
    OptionInputs inputs = json::object();
    for (const auto& row : OPTION_ROWS) {
        const json& value = ADVANCED_DEFAULTS.at(row.key);
        switch (row.kind) {
        case OptionKind::check:
            inputs[row.key] = value.get<bool>();
            break;
        case OptionKind::number:
            inputs[row.key] = std::to_string(value.get<std::int64_t>());
            break;
        case OptionKind::choice:
            inputs[row.key] = value.get<std::string>();
            break;
        case OptionKind::letters:
            inputs[row.key] = text::join(value.get<std::vector<std::string>>(), ", ");
            break;
        }
    }
    return inputs;
}

InvalidOption::InvalidOption(const std::string& label, const std::string& text)
    : std::runtime_error(label + " \"" + text + "\" is not a whole number.") {}

Settings options_from_inputs(const OptionInputs& inputs) {
    Settings out = json::object();
    for (const auto& row : OPTION_ROWS) {
        switch (row.kind) {
        case OptionKind::check: {
            const auto it = inputs.find(row.key);
            out[row.key] = it != inputs.end() && it->is_boolean()
                               ? it->get<bool>()
                               : ADVANCED_DEFAULTS.at(row.key).get<bool>();
            break;
        }
        case OptionKind::number: {
            const std::string text = text_of(inputs, row.key);
            const auto number = text::parse_whole_number(text);
            if (!number) {
                throw InvalidOption(row.label, text);
            }
            out[row.key] = *number;
            break;
        }
        case OptionKind::choice:
            out[row.key] = text_of(inputs, row.key);
            break;
        case OptionKind::letters:
            out[row.key] = text::split_list(text_of(inputs, row.key));
            break;
        }
    }
    return out;
}

std::string setup_normalize(std::string_view path, const paths::PathRules& rules) {
    return path.empty() ? std::string() : rules.normalize(path);
}

std::string subcrates_from_selection(std::string_view path, const paths::PathRules& rules) {
    const std::string normal = setup_normalize(path, rules);
    if (text::lower(rules.last_component(normal)) == "subcrates") {
        return normal;
    }
    return rules.join(normal, "Subcrates");
}

Settings setup_config_from_inputs(const std::string& mode, const std::string& subcrates_dir,
                                  const std::vector<std::string>& roots,
                                  const std::optional<Settings>& advanced_opts,
                                  const paths::PathRules& rules) {
    Settings fragment = json::object();
    fragment["serato_subcrates"] = setup_normalize(subcrates_dir, rules);
    json root_list = json::array();
    for (const auto& folder : roots) {
        root_list.push_back({{"path", setup_normalize(folder, rules)}, {"as_crate", false}});
    }
    fragment["roots"] = std::move(root_list);
    fragment["collision_default"] = "keep_larger";
    if (mode == "advanced" && advanced_opts && advanced_opts->is_object()) {
        for (auto it = advanced_opts->begin(); it != advanced_opts->end(); ++it) {
            fragment[it.key()] = it.value();
        }
    }
    return fragment;
}

Settings settings_with_fragment(const Settings& fragment) {
    Settings cfg = default_config();
    for (auto it = fragment.begin(); it != fragment.end(); ++it) {
        cfg[it.key()] = it.value();
    }
    return cfg;
}

} // namespace tolvane
