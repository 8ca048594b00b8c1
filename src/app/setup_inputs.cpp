/*
 * Turns the options typed in the wizard and the folders chosen there into a settings record.
 * Option handling is delegated to the shared page functions, with a bad number turned into an
 * exception. The record is built in layers: a fragment of the choices first, then that fragment
 * laid over the defaults.
 */
#include "app/setup_inputs.h"

#include "base/text.h"

namespace tolvane {

namespace {

using json = nlohmann::ordered_json;

} // namespace

// Filled during static initialization, so another file's static initializer must not count on it
// being ready.
const std::vector<SettingRow> OPTION_ROWS = page_rows(SettingsPage::options_step);

const Settings ADVANCED_DEFAULTS = page_defaults(SettingsPage::options_step);

OptionInputs default_option_inputs() {
    return page_inputs(SettingsPage::options_step, default_config());
}

InvalidOption::InvalidOption(const InvalidEntry& entry)
    : std::runtime_error(entry.label + ": \"" + entry.text + "\" is not a whole number.") {}

Settings options_from_inputs(const OptionInputs& inputs) {
    auto settings = page_settings(SettingsPage::options_step, inputs);
    if (const auto* invalid = std::get_if<InvalidEntry>(&settings)) {
        throw InvalidOption(*invalid);
    }
    return std::get<Settings>(std::move(settings));
}

std::string setup_normalize(std::string_view path, const paths::PathRules& rules) {
    return path.empty() ? std::string() : rules.normalize(path);
}

std::string subcrates_from_selection(std::string_view path, const paths::PathRules& rules) {
    const std::string normal = setup_normalize(path, rules);
    // Only the comparison ignores case: a folder named SUBCRATES is returned with its own
    // spelling.
    if (text::lower(rules.last_component(normal)) == "subcrates") {
        return normal;
    }
    return rules.join(normal, "Subcrates");
}

Settings setup_config_from_inputs(const std::string& mode, const std::string& subcrates_dir,
                                  const std::vector<Root>& roots,
                                  const std::optional<Settings>& advanced_opts,
                                  const paths::PathRules& rules) {
    Settings fragment = json::object();
    fragment["serato_subcrates"] = setup_normalize(subcrates_dir, rules);
    json root_list = json::array();
    for (const auto& folder : roots) {
        // Two pairs that each start with a string make nlohmann build an object here, not a nested
        // array.
        root_list.push_back(
            {{"path", setup_normalize(folder.path, rules)}, {"as_crate", folder.as_crate}});
    }
    fragment["roots"] = std::move(root_list);
    fragment["collision_default"] = "keep_larger";
    if (mode == "advanced" && advanced_opts && advanced_opts->is_object()) {
        for (auto it = advanced_opts->begin(); it != advanced_opts->end(); ++it) {
            // An option whose key is already present, such as collision_default, replaces that
            // value in place; a new key is appended.
            fragment[it.key()] = it.value();
        }
    }
    return fragment;
}

Settings settings_with_fragment(const Settings& fragment) {
    Settings cfg = default_config();
    for (auto it = fragment.begin(); it != fragment.end(); ++it) {
        // Replaces whole values without merging: the fragment's roots list displaces the default
        // list entirely.
        cfg[it.key()] = it.value();
    }
    return cfg;
}

} // namespace tolvane
