#pragma once
// What the setup wizard turns into settings, without the toolkit: the rows of its options page
// with their defaults, reading what the user typed there, and the settings fragment that Start
// saves on top of the defaults.
#include "appdata/config.h"
#include "base/paths.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// How a row of the options page is edited.
enum class OptionKind { check, number, choice, letters };

struct OptionRow {
    const char* key;
    OptionKind kind;
    const char* label;
    int width_chars; // the field's width in characters; 0 for a check box
};

// The options page, top to bottom.
inline constexpr OptionRow OPTION_ROWS[] = {
    {"auto_sync", OptionKind::check, "Auto-sync when files change", 0},
    {"debounce_seconds", OptionKind::number, "Debounce (seconds):", 8},
    {"min_file_size", OptionKind::number, "Minimum file size:", 8},
    {"merge_sets_on_name_match", OptionKind::check, "Merge Sets crates on name match", 0},
    {"collision_default", OptionKind::choice, "Collision default:", 14},
    {"decision_timeout_seconds", OptionKind::number, "Decision timeout (0 = wait):", 8},
    {"snapshot_limit", OptionKind::number, "Snapshot limit:", 8},
    {"watch_new_drives", OptionKind::check, "Watch for new drives", 0},
    {"skip_drives", OptionKind::letters, "Skip drives (letters, comma-separated):", 16},
    {"open_window_on_startup", OptionKind::check, "Open window on startup", 0},
};
inline constexpr const char* COLLISION_CHOICES[] = {"keep_larger", "ask"};

// The options page's initial values, which are the advanced mode's defaults too, in page order.
extern const Settings ADVANCED_DEFAULTS;

// The options page as the user left it, keyed by setting: check boxes as booleans, every other
// field as its text.
using OptionInputs = nlohmann::ordered_json;
// ADVANCED_DEFAULTS as the page shows them: numbers as text, drive letters joined by ", ".
OptionInputs default_option_inputs();

// A number field of the options page whose text is not a whole number.
class InvalidOption : public std::runtime_error {
public:
    InvalidOption(const std::string& label, const std::string& text);
};

// The settings the page's inputs stand for, in page order. Throws InvalidOption, naming the
// first number field that does not hold a whole number and its text.
Settings options_from_inputs(const OptionInputs& inputs);

// A chosen folder as the settings keep it: "." and ".." and doubled separators collapsed, every
// separator the system's own, no trailing separator except a drive root's; letter case kept.
std::string setup_normalize(std::string_view path, const paths::PathRules& rules = paths::native);

// The Subcrates folder meant by a folder the user browsed to: the folder itself when it is
// named Subcrates in any letter case, otherwise its Subcrates sub-folder.
std::string subcrates_from_selection(std::string_view path,
                                     const paths::PathRules& rules = paths::native);

// The settings the wizard chose: serato_subcrates, roots (none as a crate) and collision_default
// "keep_larger", then in advanced mode every option on top, each keeping its position.
Settings setup_config_from_inputs(const std::string& mode, const std::string& subcrates_dir,
                                  const std::vector<std::string>& roots,
                                  const std::optional<Settings>& advanced_opts,
                                  const paths::PathRules& rules = paths::native);

// What Start saves: the default settings with every key of the fragment set on them.
Settings settings_with_fragment(const Settings& fragment);

} // namespace tolvane
