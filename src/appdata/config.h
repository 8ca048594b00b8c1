#pragma once
// The application folder and its two records: the user's settings (config.json) and what the
// program remembers between runs (state.json).
#include "appdata/settings_table.h"
#include "base/ordered_map.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tolvane {

using Settings = nlohmann::ordered_json;
using AppState = nlohmann::ordered_json;

// A config.json or state.json that exists but cannot be used: unreadable, not JSON, or not a
// JSON object. The file is left exactly as it is.
class ConfigFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Paths, as UTF-8. Each call creates the application folder when it is missing.
std::string app_dir();
std::string config_path();
std::string state_path();
std::string log_path();

// The settings table's defaults, in its order: a fresh copy each call.
Settings default_config();
// A row's default as default_config() holds it.
const nlohmann::ordered_json& setting_default(const SettingRow& row);
// Reads config.json (writing the defaults first when it is missing) over a copy of the defaults.
Settings load_config();
void save_config(const Settings& cfg);

// The stored state exactly as saved, or the default state (not written) when there is none.
AppState load_state();
void save_state(const AppState& state);
AppState default_state();

// One line for every setting whose value has the wrong type, naming the key, the type
// expected and the value used instead.
std::vector<std::string> setting_type_warnings(const Settings& cfg);

// Typed reads of the settings. A missing key, or a value of the wrong type, gives the row's
// default; a list keeps its elements of the right type and passes over the rest.
bool flag_setting(const Settings& cfg, const SettingRow& row);
std::int64_t whole_number_setting(const Settings& cfg, const SettingRow& row);
std::string text_setting(const Settings& cfg, const SettingRow& row); // text and folder rows
std::vector<std::string> text_list_setting(const Settings& cfg, const SettingRow& row);
struct Root {
    std::string path;
    bool as_crate = false; // missing counts as false; never true for a drive root
};
// Entries without a text "path" are passed over.
std::vector<Root> folder_list_setting(const Settings& cfg, const SettingRow& row);

// The same reads by name, one for each row of the table.
std::vector<Root> roots(const Settings& cfg);
std::string serato_subcrates(const Settings& cfg);
std::int64_t snapshot_limit(const Settings& cfg);
bool watch_new_drives(const Settings& cfg);
bool merge_sets_on_name_match(const Settings& cfg);
std::int64_t debounce_seconds(const Settings& cfg);
std::int64_t min_file_size(const Settings& cfg);
std::vector<std::string> serato_processes(const Settings& cfg);
bool auto_sync(const Settings& cfg);
std::vector<std::string> skip_drives(const Settings& cfg);
bool auto_open_window(const Settings& cfg);
std::int64_t decision_timeout_seconds(const Settings& cfg);
std::string collision_default(const Settings& cfg);
bool open_window_on_startup(const Settings& cfg);
// Honoured when present but never written, so it has no default and no row of the table.
std::optional<std::string> snapshots_dir(const Settings& cfg);

// Typed reads of the state, with the values a missing state file yields.
bool paused(const AppState& state);
// The manifest's bare crate file names; anything else in it is left out.
std::vector<std::string> manifest(const AppState& state);
// The manifest entries that manifest() leaves out, as stored (non-text entries as JSON).
std::vector<std::string> unusable_manifest_entries(const AppState& state);
std::vector<std::string> mirrored_drives(const AppState& state);
// Old crate name -> new crate name, in stored order.
using RenameMap = OrderedMap<std::string, std::string>;
RenameMap rename_map(const AppState& state);
// Stores the map as the state's rename_map member.
void set_rename_map(AppState& state, const RenameMap& map);
// Crate file name -> the track paths the DJ removed from that crate of the program's, which no
// sync puts back until the DJ restores them. A state without the member has none.
using ExcludedTracks = std::map<std::string, std::set<std::string>>;
ExcludedTracks excluded_tracks(const AppState& state);
// Stores them as the state's excluded_tracks member; none removes the member.
void set_excluded_tracks(AppState& state, const ExcludedTracks& excluded);

// The manifest, the rename map and the excluded tracks belong to one Subcrates folder, which the
// state's "library" names; the records of other folders wait under "libraries", by folder, until
// theirs is configured again. Makes all three those of `subcrates`: the current ones are put
// away under their folder and that folder's own come back (none yet: empty). A state
// that names no folder (written before records were kept per library) holds the record of the one
// configured when it was written, which is taken to be `subcrates`. True when the state changed.
bool use_library(AppState& state, const std::string& subcrates);

// The exact text written for a record: two-space indent, members in record order, non-ASCII
// as \u escapes, no final line break.
std::string to_file_text(const nlohmann::ordered_json& record);

} // namespace tolvane
