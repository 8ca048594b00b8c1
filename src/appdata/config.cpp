/*
 * Finds the application folder, keeps the settings and the state there as JSON files, and hands
 * out their values with the types checked. load_config lays the stored keys over the defaults of
 * the SETTINGS table, and flag_setting, whole_number_setting and text_setting fall back to the
 * same defaults when a stored value has the wrong type. Such a value stays in the record, and
 * setting_type_warnings puts the mismatch into words for the user. The state has no table: its
 * readers treat missing or odd parts as empty, and use_library exchanges the parts that belong to
 * one Subcrates folder. Nothing here locks a record, so threads that share one need a lock of
 * their own.
 */
#include "appdata/config.h"

#include "base/paths.h"
#include "base/text.h"
#include "platform/env.h"
#include "platform/files.h"

#include <filesystem>
#include <system_error>

namespace tolvane {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// The settings, the state and the log all lie in this folder; under another name the program would
// start with default settings and an empty state.
constexpr const char* kAppFolder = "Tolvane Pro";

// Makes the folder when it is not there, so merely asking for one of the paths below creates it,
// and throws std::system_error when that fails.
fs::path app_dir_fs() {
    auto base = platform::get_env("APPDATA");
    // An APPDATA that is set but empty counts as unset; the home folder is used then.
    const std::string base_dir = (base && !base->empty()) ? *base : platform::home_dir();
    std::error_code ec;
    // A relative folder is taken from the working folder now, so the paths the program stores
    // (its snapshots) still lead there from any other working folder.
    fs::path dir = paths::to_fs(base_dir) / kAppFolder;
    // When no absolute path can be made, the folder is used as it was given; the error is
    // overwritten by the next call.
    if (fs::path whole = fs::absolute(dir, ec); !ec) {
        dir = std::move(whole);
    }
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir)) {
        // Something other than a folder may hold the name without an error having been set, and
        // the exception needs a code to carry.
        if (!ec) {
            ec = std::make_error_code(std::errc::not_a_directory);
        }
        throw std::system_error(ec, "cannot create the application folder " + paths::from_fs(dir));
    }
    return dir;
}

std::string file_in_app_dir(const char* name) {
    return paths::from_fs(app_dir_fs() / name);
}

// What the DJ may do about a record file that cannot be used.
constexpr const char* kConfigAdvice = "fix or remove it, it was left unchanged";
// Without the state every crate counts as the DJ's own; the builds on disk keep their records.
constexpr const char* kStateAdvice =
    "it was left unchanged. Fix it, or move it away (then every crate counts as your own and none "
    "is deleted; --undo puts the newest build back with its record)";

// Parses a stored record; anything but a JSON object is refused with a message naming the file
// and `advice`.
json parse_record_file(const fs::path& path, const char* advice) {
    std::string text;
    try {
        // A read failure is turned into ConfigFileError, the type used for bad content too, so
        // callers have one kind of failure to handle for a record file.
        text = platform::read_file(path);
    } catch (const std::system_error& e) {
        throw ConfigFileError(paths::from_fs(path) + " cannot be read: " + e.code().message());
    }
    // Both records are a few levels deep; one nested thousands deep would exhaust the stack
    // when it is copied or written back, so it is refused while it is read.
    constexpr int max_depth = 256;
    const json::parser_callback_t limit_depth = [&](int depth, json::parse_event_t, json&) {
        // Depth 256 is still read and 257 is refused. Returning true keeps the value, so the
        // callback filters nothing out.
        if (depth > max_depth) {
            throw ConfigFileError(paths::from_fs(path) + " is nested more than " +
                                  std::to_string(max_depth) + " levels deep; " + advice);
        }
        return true;
    };
    json record;
    try {
        record = json::parse(text, limit_depth);
    } catch (const json::exception& e) {
        // Not only syntax: a number too large for any type is refused the same way.
        throw ConfigFileError(paths::from_fs(path) + " is not valid JSON (" + e.what() + "); " +
                              advice);
    }
    // Texts such as "[]", "5" or "null" are valid JSON but have no keys to read, so they are
    // refused like broken ones.
    if (!record.is_object()) {
        throw ConfigFileError(paths::from_fs(path) + " does not hold a JSON object at its top " +
                              "level; " + advice);
    }
    return record;
}

// The pointer leads into `record` and holds only until the record changes. A key stored as null is
// found, not missing, so callers still have to check the type.
const json* member(const json& record, const char* key) {
    if (!record.is_object()) {
        return nullptr;
    }
    auto it = record.find(key);
    return it == record.end() ? nullptr : &*it;
}

// No conversion takes place: a stored 1 or "true" gives the fallback.
bool bool_or(const json& record, const char* key, bool fallback) {
    const json* v = member(record, key);
    return v && v->is_boolean() ? v->get<bool>() : fallback;
}

std::int64_t int_or(const json& record, const char* key, std::int64_t fallback) {
    const json* v = member(record, key);
    if (v && v->is_number_integer()) {
        // Such a number would turn negative when read as signed: 9223372036854775808 gives the
        // fallback, 9223372036854775807 is kept. A number with a fraction part, even 5.0, is not
        // an integer and falls back as well.
        if (v->is_number_unsigned() && v->get<std::uint64_t>() > INT64_MAX) {
            return fallback;
        }
        return v->get<std::int64_t>();
    }
    return fallback;
}

std::string string_or(const json& record, const char* key, const std::string& fallback) {
    const json* v = member(record, key);
    return v && v->is_string() ? v->get<std::string>() : fallback;
}

std::vector<std::string> strings_or(const json& record, const char* key,
                                    std::vector<std::string> fallback) {
    const json* v = member(record, key);
    // The fallback stands in only for a value that is no list. An empty list stays empty, so a
    // user can clear a setting, and in a mixed list the entries that are not text are dropped.
    if (!v || !v->is_array()) {
        return fallback;
    }
    std::vector<std::string> out;
    for (const auto& item : *v) {
        if (item.is_string()) {
            out.push_back(item.get<std::string>());
        }
    }
    return out;
}

} // namespace

std::string app_dir() {
    return paths::from_fs(app_dir_fs());
}
std::string config_path() {
    return file_in_app_dir("config.json");
}
std::string state_path() {
    return file_in_app_dir("state.json");
}
std::string log_path() {
    return file_in_app_dir("tolvane.log");
}

namespace {

// The table's defaults, read once. A number is kept signed, as every write of one stores it.
const Settings& table_defaults() {
    // A local static is set up once even when several threads come first together, and it is only
    // read afterwards.
    static const Settings defaults = [] {
        Settings cfg = json::object();
        for (const auto& row : SETTINGS) {
            // Each fallback in the table is JSON text, so a text value needs its own quotes there;
            // a malformed one throws at the first use of any default.
            json value = json::parse(row.fallback);
            if (value.is_number_unsigned()) {
                value = value.get<std::int64_t>();
            }
            // The ordered JSON type keeps insertion order, so a newly written file lists the
            // settings in the order of the table.
            cfg[row.key] = std::move(value);
        }
        return cfg;
    }();
    return defaults;
}

} // namespace

Settings default_config() {
    return table_defaults();
}

// The reference leads into the static defaults and stays good for the whole run. A row whose key
// is not in SETTINGS makes at() throw.
const json& setting_default(const SettingRow& row) {
    return table_defaults().at(row.key);
}

// The rename map, the excluded tracks and the library name are left out, because their readers
// take a missing key as empty or not yet named.
AppState default_state() {
    AppState state = json::object();
    state["paused"] = false;
    state["manifest"] = json::array();
    state["snapshots"] = json::array();
    state["mirrored_drives"] = json::array();
    return state;
}

std::string to_file_text(const json& record) {
    return record.dump(2, ' ', true);
}

Settings load_config() {
    const fs::path path = paths::to_fs(config_path());
    // The first run writes the defaults and then reads them back like any other file.
    if (!fs::exists(path)) {
        platform::write_file_replacing(path, to_file_text(default_config()));
    }
    const json stored = parse_record_file(path, kConfigAdvice);
    Settings cfg = default_config();
    // A stored key replaces the default as a whole, lists included, and keys missing from the file
    // keep their default. Keys the table does not know are carried along too, so loading and
    // saving does not lose them.
    for (const auto& [key, value] : stored.items()) {
        cfg[key] = value;
    }
    return cfg;
}

namespace {

std::string shown(const json& value) {
    std::string text = value.dump();
    // Keeps a shown value to 60 bytes: one of exactly 60 is left whole, one of 61 becomes its
    // first 57 and three dots.
    return text.size() > 60 ? text.substr(0, 57) + "..." : text;
}

// What a row's type asks of a value, in words a user reads; nothing when the value has it.
std::optional<std::string> expected_type(SettingType type, const json& value) {
    switch (type) {
    case SettingType::flag:
        return value.is_boolean() ? std::nullopt : std::optional<std::string>("true or false");
    case SettingType::whole_number: {
        // The same limit as in int_or, so the warning comes in just the cases where the reader
        // falls back to the default.
        const bool fits = value.is_number_integer() &&
                          !(value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX);
        return fits ? std::nullopt : std::optional<std::string>("a whole number");
    }
    case SettingType::text:
    case SettingType::folder:
        return value.is_string() ? std::nullopt : std::optional<std::string>("text");
    case SettingType::text_list: {
        bool texts = value.is_array();
        // For a value that is no list, an empty one is walked and the verdict from the line above
        // stands.
        for (const auto& item : value.is_array() ? value : json::array()) {
            texts = texts && item.is_string();
        }
        return texts ? std::nullopt : std::optional<std::string>("a list of texts");
    }
    case SettingType::folder_list:
        // Yields nothing here, so setting_type_warnings adds no general line for a folder list and
        // leaves it to folder_list_warnings.
        break; // told entry by entry
    }
    return std::nullopt;
}

void folder_list_warnings(const Settings& cfg, const SettingRow& row,
                          std::vector<std::string>& warnings) {
    const json* list = member(cfg, row.key);
    // These tests mirror those of folder_list_setting; a change to one needs the same change in
    // the other, or the warnings would tell of something else than what is used.
    if (list && !list->is_array()) {
        warnings.push_back(
            std::string("setting \"") + row.key +
            "\" should be a list of {\"path\": ..., \"as_crate\": ...} entries, not " +
            shown(*list) + "; using no music folders");
        return;
    }
    // With the key missing `list` is null and the loop does not run, so an absent folder list
    // brings no warning.
    for (std::size_t i = 0; list && i < list->size(); ++i) {
        const json& item = (*list)[i];
        const std::string where = std::string(row.key) + "[" + std::to_string(i) + "]";
        // member() gives null for an item that is no object, so a bare folder text in the list is
        // reported here in the same way as an entry without a path.
        const json* path = member(item, "path");
        if (!path || !path->is_string()) {
            warnings.push_back("setting " + where + " should be {\"path\": \"<folder>\", " +
                               "\"as_crate\": false}, not " + shown(item) + "; entry ignored");
            continue;
        }
        const json* as_crate = member(item, "as_crate");
        // Leaving as_crate out is allowed and means false, so only a value of the wrong type is
        // told.
        if (as_crate && !as_crate->is_boolean()) {
            warnings.push_back("setting " + where + ".as_crate should be true or false, not " +
                               shown(*as_crate) + "; using false");
        } else if (as_crate && as_crate->get<bool>() &&
                   paths::is_drive_root(path->get<std::string>())) {
            warnings.push_back("setting " + where + ": the drive root " + path->get<std::string>() +
                               " cannot be mirrored as one crate (that crate would have no "
                               "name); it is synced as an ordinary music folder");
        }
    }
}

} // namespace

std::vector<std::string> setting_type_warnings(const Settings& cfg) {
    std::vector<std::string> warnings;
    for (const auto& row : SETTINGS) {
        const json* value = member(cfg, row.key);
        // A missing key is no mistake: the readers use the default for it.
        if (value == nullptr) {
            continue;
        }
        if (const auto type = expected_type(row.type, *value)) {
            warnings.push_back(std::string("setting \"") + row.key + "\" should be " + *type +
                               ", not " + shown(*value) + "; using " + shown(setting_default(row)));
        }
    }
    // Checked by hand because its absence has a meaning of its own, which snapshots_dir() passes
    // on as nothing instead of a default text. A stored null is not absence and is warned about.
    if (const json* v = member(cfg, "snapshots_dir"); v && !v->is_string()) {
        warnings.push_back("setting \"snapshots_dir\" should be text, not " + shown(*v) +
                           "; using the builds folder");
    }
    if (const json* v = member(cfg, "serato_processes"); v && v->is_array()) {
        for (const auto& name : *v) {
            // The same test by which serato_processes() drops names, so each name told here is one
            // that is passed over there.
            if (name.is_string() && text::trim(name.get<std::string>()).empty()) {
                warnings.push_back("setting \"serato_processes\" holds a blank name " +
                                   shown(name) + "; it is ignored");
            }
        }
    }
    // The music folders last: one line for each entry that is passed over.
    for (const auto& row : SETTINGS) {
        if (row.type == SettingType::folder_list) {
            folder_list_warnings(cfg, row, warnings);
        }
    }
    return warnings;
}

// Writes the record just as given. A key the caller left out is gone from the file, so a change
// should start from what load_config returned.
void save_config(const Settings& cfg) {
    platform::write_file_replacing(paths::to_fs(config_path()), to_file_text(cfg));
}

AppState load_state() {
    const fs::path path = paths::to_fs(state_path());
    // Unlike the settings, a missing state is not written to disk here. A state file that exists
    // but cannot be used throws instead of counting as empty, since an empty manifest would disown
    // every crate the program built.
    if (!fs::exists(path)) {
        return default_state();
    }
    // Returned without laying it over default_state, so any key may be missing and the readers
    // below must cope with that.
    return parse_record_file(path, kStateAdvice);
}

void save_state(const AppState& state) {
    platform::write_file_replacing(paths::to_fs(state_path()), to_file_text(state));
}

bool flag_setting(const Settings& cfg, const SettingRow& row) {
    // The default is fetched even when the stored value is good, so the row must really be a flag:
    // reading another type as bool throws. The three readers below depend on their row's type in
    // the same way.
    return bool_or(cfg, row.key, setting_default(row).get<bool>());
}
std::int64_t whole_number_setting(const Settings& cfg, const SettingRow& row) {
    return int_or(cfg, row.key, setting_default(row).get<std::int64_t>());
}
std::string text_setting(const Settings& cfg, const SettingRow& row) {
    return string_or(cfg, row.key, setting_default(row).get<std::string>());
}
std::vector<std::string> text_list_setting(const Settings& cfg, const SettingRow& row) {
    return strings_or(cfg, row.key, setting_default(row).get<std::vector<std::string>>());
}

std::vector<Root> folder_list_setting(const Settings& cfg, const SettingRow& row) {
    std::vector<Root> out;
    const json* v = member(cfg, row.key);
    // Here a wrong type gives no folders at all, not the table's default as with the other
    // settings.
    if (!v || !v->is_array()) {
        return out;
    }
    for (const auto& item : *v) {
        const json* path = member(item, "path");
        if (path && path->is_string()) {
            // A drive root has no name to give its one crate: it is an ordinary music folder.
            const std::string folder = path->get<std::string>();
            // The order of the list and any repeated folder are kept. A drive root with as_crate
            // true comes out with false, while its path stays as stored.
            out.push_back(
                Root{folder, bool_or(item, "as_crate", false) && !paths::is_drive_root(folder)});
        }
    }
    return out;
}

std::vector<Root> roots(const Settings& cfg) {
    return folder_list_setting(cfg, setting_row("roots", SettingType::folder_list));
}
std::string serato_subcrates(const Settings& cfg) {
    return text_setting(cfg, setting_row("serato_subcrates", SettingType::folder));
}
std::int64_t snapshot_limit(const Settings& cfg) {
    return whole_number_setting(cfg, setting_row("snapshot_limit", SettingType::whole_number));
}
bool watch_new_drives(const Settings& cfg) {
    return flag_setting(cfg, setting_row("watch_new_drives", SettingType::flag));
}
bool merge_sets_on_name_match(const Settings& cfg) {
    return flag_setting(cfg, setting_row("merge_sets_on_name_match", SettingType::flag));
}
std::int64_t debounce_seconds(const Settings& cfg) {
    return whole_number_setting(cfg, setting_row("debounce_seconds", SettingType::whole_number));
}
std::int64_t min_file_size(const Settings& cfg) {
    return whole_number_setting(cfg, setting_row("min_file_size", SettingType::whole_number));
}
std::vector<std::string> serato_processes(const Settings& cfg) {
    // A blank name would be found in every process list: Serato would run for ever.
    auto names = text_list_setting(cfg, setting_row("serato_processes", SettingType::text_list));
    // Runs on the defaults as well as on stored names. If every stored name is blank the result is
    // empty; the defaults do not come back.
    std::erase_if(names, [](const std::string& name) { return text::trim(name).empty(); });
    return names;
}
bool auto_sync(const Settings& cfg) {
    return flag_setting(cfg, setting_row("auto_sync", SettingType::flag));
}
std::vector<std::string> skip_drives(const Settings& cfg) {
    return text_list_setting(cfg, setting_row("skip_drives", SettingType::text_list));
}
bool auto_open_window(const Settings& cfg) {
    return flag_setting(cfg, setting_row("auto_open_window", SettingType::flag));
}
std::int64_t decision_timeout_seconds(const Settings& cfg) {
    return whole_number_setting(cfg,
                                setting_row("decision_timeout_seconds", SettingType::whole_number));
}
std::string collision_default(const Settings& cfg) {
    return text_setting(cfg, setting_row("collision_default", SettingType::text));
}
bool open_window_on_startup(const Settings& cfg) {
    return flag_setting(cfg, setting_row("open_window_on_startup", SettingType::flag));
}
// Nothing is returned both for a missing key and for a value that is not text, so callers have a
// single case to handle.
std::optional<std::string> snapshots_dir(const Settings& cfg) {
    const json* v = member(cfg, "snapshots_dir");
    if (v && v->is_string()) {
        return v->get<std::string>();
    }
    return std::nullopt;
}

bool paused(const AppState& state) {
    return bool_or(state, "paused", false);
}
namespace {

// Only a bare crate file name may be joined to the Subcrates folder: an edited or damaged entry
// such as "../database V2" or an absolute path must never name a file to delete.
bool usable_manifest_entry(const std::string& name) {
    constexpr std::string_view suffix = ".crate";
    // Slashes of both kinds and the colon are refused on every platform, since a state file may be
    // carried from one to another; "C:a.crate" has no slash and still names a drive. A NUL would
    // cut the name short when handed to the system.
    if (name.size() < suffix.size() || name.find_first_of("/\\:") != std::string::npos ||
        name.find('\0') != std::string::npos) {
        return false;
    }
    // Compared in lower case, so "House.CRATE" is accepted. The length is checked again because
    // lowering may change the number of bytes, and the subtraction below must not wrap.
    const std::string lowered = text::lower(name);
    return lowered.size() >= suffix.size() &&
           lowered.compare(lowered.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

// Entries that fail the test are left out but stay in the state. Each entry of a stored manifest
// list comes out either here or in unusable_manifest_entries.
std::vector<std::string> manifest(const AppState& state) {
    std::vector<std::string> usable;
    for (auto& entry : strings_or(state, "manifest", {})) {
        if (usable_manifest_entry(entry)) {
            usable.push_back(std::move(entry));
        }
    }
    return usable;
}
std::vector<std::string> unusable_manifest_entries(const AppState& state) {
    std::vector<std::string> unusable;
    const json* v = member(state, "manifest");
    if (v && v->is_array()) {
        for (const auto& item : *v) {
            if (!item.is_string()) {
                // An entry that is not text is given as its JSON text, so a number or an object
                // can be shown too.
                unusable.push_back(item.dump());
            } else if (!usable_manifest_entry(item.get<std::string>())) {
                unusable.push_back(item.get<std::string>());
            }
        }
    }
    return unusable;
}
std::vector<std::string> mirrored_drives(const AppState& state) {
    return strings_or(state, "mirrored_drives", {});
}
RenameMap rename_map(const AppState& state) {
    RenameMap out;
    const json* v = member(state, "rename_map");
    if (!v || !v->is_object()) {
        return out;
    }
    for (const auto& [from, to] : v->items()) {
        // A pair whose new name is not text is passed over alone; the rest of the map still
        // applies.
        if (to.is_string()) {
            out.insert_or_assign(from, to.get<std::string>());
        }
    }
    return out;
}

// An empty map is stored as an empty object, whereas set_excluded_tracks removes its key when
// nothing is left.
void set_rename_map(AppState& state, const RenameMap& map) {
    json object = json::object();
    for (const auto& [from, to] : map) {
        object[from] = to;
    }
    state["rename_map"] = std::move(object);
}

ExcludedTracks excluded_tracks(const AppState& state) {
    ExcludedTracks out;
    const json* v = member(state, "excluded_tracks");
    if (!v || !v->is_object()) {
        return out;
    }
    for (const auto& [crate, tracks] : v->items()) {
        if (!tracks.is_array()) {
            continue;
        }
        for (const auto& track : tracks) {
            if (track.is_string()) {
                // The crate's entry is made only with its first text, so a crate with an empty or
                // unusable list does not appear in the result.
                out[crate].insert(track.get<std::string>());
            }
        }
    }
    return out;
}

void set_excluded_tracks(AppState& state, const ExcludedTracks& excluded) {
    json object = json::object();
    for (const auto& [crate, tracks] : excluded) {
        // Crates without tracks are not stored, which matches the reader: it would not give them
        // back either.
        if (!tracks.empty()) {
            object[crate] = std::vector<std::string>(tracks.begin(), tracks.end());
        }
    }
    if (object.empty()) {
        // No exclusions are recorded as a missing key, the form default_state has and the one
        // use_library goes by when it puts a library away.
        state.erase("excluded_tracks");
    } else {
        state["excluded_tracks"] = std::move(object);
    }
}

namespace {

// One Subcrates folder however it is written: normalised, without a closing separator, and on
// Windows without regard to letter case.
std::string library_key(const std::string& folder) {
    std::string key = paths::native.normalize(folder);
    // Stops at the root, so "/" keeps its separator while "/m/Subcrates/" loses the last one. The
    // result serves only for comparing; the folder is stored in its normalised form with its
    // letter case kept.
    while (key.size() > paths::native.root(key).size() && !key.empty() &&
           key.back() == paths::native.separator()) {
        key.pop_back();
    }
    return paths::native.windows() ? text::lower(key) : key;
}

} // namespace

// Makes `subcrates` the library that the manifest, the renames and the exclusions of the state
// speak of. Going from A to B stores A's three parts under "libraries" and takes B's out; going
// back to A reverses that. True means the state was changed and still has to be saved, false that
// it is as before.
bool use_library(AppState& state, const std::string& subcrates) {
    if (subcrates.empty() || !state.is_object()) {
        return false;
    }
    const std::string key = library_key(subcrates);
    const json* named = member(state, "library");
    // A state that names no library yet takes this one and keeps its manifest, so the crates
    // listed in it go on counting as the program's own.
    if (named == nullptr || !named->is_string()) {
        state["library"] = paths::native.normalize(subcrates);
        return true;
    }
    // Copied out, because `named` points into the state and the writes below can move its members.
    const std::string current = named->get<std::string>();
    // The same folder spelled differently is no switch; the spelling stored first remains.
    if (library_key(current) == key) {
        return false;
    }
    json others = json::object();
    json mine = json::object();
    if (const json* stored = member(state, "libraries"); stored != nullptr && stored->is_object()) {
        for (const auto& [folder, record] : stored->items()) {
            // Found by key, so a record stored under another spelling is still recognised. It is
            // kept out of `others` because its contents become the live parts of the state.
            if (library_key(folder) == key) {
                mine = record;
            } else {
                others[folder] = record;
            }
        }
    }
    json put_away = json::object();
    // The manifest is always put away, if only as an empty list, while the other two parts are
    // added only when the state has them.
    put_away["manifest"] = state.contains("manifest") ? state["manifest"] : json::array();
    if (state.contains("rename_map")) {
        put_away["rename_map"] = state["rename_map"];
    }
    if (state.contains("excluded_tracks")) {
        put_away["excluded_tracks"] = state["excluded_tracks"];
    }
    // Replaces an older record stored under the same name: the live parts are the newer ones.
    others[current] = std::move(put_away);
    // `mine` comes from the file and may be something other than an object; it is then treated
    // like a library never seen before.
    const bool has_manifest = mine.is_object() && mine.contains("manifest");
    // A library seen for the first time starts with an empty manifest. Keeping the former one
    // would make crates of the same name in the new folder count as built by the program, and so
    // as ones it may delete.
    state["manifest"] = has_manifest ? mine["manifest"] : json::array();
    const bool has_renames = mine.is_object() && mine.contains("rename_map");
    state["rename_map"] = has_renames ? mine["rename_map"] : json::object();
    if (mine.is_object() && mine.contains("excluded_tracks")) {
        state["excluded_tracks"] = mine["excluded_tracks"];
    } else {
        // Without this the exclusions of the former library would go on applying to crates of the
        // same name in the new one.
        state.erase("excluded_tracks");
    }
    state["library"] = paths::native.normalize(subcrates);
    state["libraries"] = std::move(others);
    return true;
}

} // namespace tolvane
