#pragma once
// What the setup wizard turns into settings, without the toolkit: the rows of its options step
// with their defaults, reading what the user typed there, and the settings fragment that Start
// saves on top of the defaults.
#include "app/settings_pages.h"
#include "appdata/config.h"
#include "base/paths.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// The options step's rows of the settings table, top to bottom.
extern const std::vector<SettingRow> OPTION_ROWS;

// The options step's initial values, which are the advanced mode's defaults too, in step order.
extern const Settings ADVANCED_DEFAULTS;

// The options step as the user left it, keyed by setting: check boxes as booleans, every other
// field as its text.
using OptionInputs = PageInputs;
// ADVANCED_DEFAULTS as the step shows them: numbers as text, drive letters joined by ", ".
OptionInputs default_option_inputs();

// A number field of the options step whose text is not a whole number.
class InvalidOption : public std::runtime_error {
public:
    explicit InvalidOption(const InvalidEntry& entry);
};

// The settings the step's inputs stand for, in step order. Throws InvalidOption, naming the
// first number field that does not hold a whole number and its text.
Settings options_from_inputs(const OptionInputs& inputs);

// A chosen folder as the settings keep it: "." and ".." and doubled separators collapsed, every
// separator the system's own, no trailing separator except a drive root's; letter case kept.
std::string setup_normalize(std::string_view path, const paths::PathRules& rules = paths::native);

// The Subcrates folder meant by a folder the user browsed to: the folder itself when it is
// named Subcrates in any letter case, otherwise its Subcrates sub-folder.
std::string subcrates_from_selection(std::string_view path,
                                     const paths::PathRules& rules = paths::native);

// The settings the wizard chose: serato_subcrates, roots (each with its mode) and
// collision_default "keep_larger", then in advanced mode every option on top, each keeping its
// position.
Settings setup_config_from_inputs(const std::string& mode, const std::string& subcrates_dir,
                                  const std::vector<Root>& roots,
                                  const std::optional<Settings>& advanced_opts,
                                  const paths::PathRules& rules = paths::native);

// What Start saves: the default settings with every key of the fragment set on them.
Settings settings_with_fragment(const Settings& fragment);

} // namespace tolvane
