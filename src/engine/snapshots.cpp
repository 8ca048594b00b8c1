#include "engine/snapshots.h"

#include "appdata/logging.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/zip_archive.h"
#include "engine/crates.h"
#include "engine/restore.h"
#include "platform/directory.h"
#include "platform/file_stream.h"
#include "platform/files.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <unordered_map>

namespace tolvane {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

logging::Logger& snapshot_log() {
    return logging::get("tolvane.snapshots");
}

std::int64_t entry_build(const json& entry) {
    if (entry.is_object()) {
        auto it = entry.find("build");
        if (it != entry.end() && it->is_number_integer()) {
            return it->get<std::int64_t>();
        }
    }
    return 0;
}

std::optional<std::string> entry_path(const json& entry) {
    if (entry.is_object()) {
        auto it = entry.find("path");
        if (it != entry.end() && it->is_string()) {
            return it->get<std::string>();
        }
    }
    return std::nullopt;
}

SnapshotEntry to_entry(const json& j) {
    SnapshotEntry e;
    e.build = entry_build(j);
    if (j.is_object() && j.contains("stamp") && j["stamp"].is_string()) {
        e.stamp = j["stamp"].get<std::string>();
    }
    e.path = entry_path(j).value_or("");
    if (j.is_object()) {
        const auto crates = j.find("crates"), tracks = j.find("tracks");
        if (crates != j.end() && tracks != j.end() && crates->is_number_integer() &&
            tracks->is_number_integer()) {
            e.counts = std::pair<int, int>(crates->get<int>(), tracks->get<int>());
        }
    }
    return e;
}

json snapshot_array(const AppState& state) {
    auto it = state.find("snapshots");
    return it != state.end() && it->is_array() ? *it : json::array();
}

void sort_by_build(json& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const json& a, const json& b) { return entry_build(a) < entry_build(b); });
}

std::string now_stamp() {
    return fmt::format("{:%Y-%m-%d %H:%M:%S}", fmt::localtime(std::time(nullptr)));
}

// Python's repr of a text: single quotes unless the text holds one and no double quote.
std::string quoted(const std::string& s) {
    const char q =
        (s.find('\'') != std::string::npos && s.find('"') == std::string::npos) ? '"' : '\'';
    std::string out(1, q);
    for (char c : s) {
        if (c == '\\' || c == q) {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
        } else {
            out += c;
        }
    }
    return out + q;
}

// The number a build folder's name gives: digits only ("5" counts as well as "0005").
std::optional<std::int64_t> build_folder_number(const std::string& name) {
    if (name.empty() || name.size() > 18 ||
        name.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return text::parse_whole_number(name);
}

const char* const kArchiveName = "Subcrates.zip";
const char* const kManifestName = "manifest.json";
const char* const kExcludedName = "excluded_tracks.json";

// A build's manifest lies beside its archive in the build folder, out of the state, which would
// otherwise grow by a whole manifest with every snapshot. Nothing for an archive that is not in
// a build folder as this program writes them, so no other folder's file is read or removed.
std::optional<std::string> manifest_file_of(const std::string& archive) {
    if (paths::native.last_component(archive) != kArchiveName) {
        return std::nullopt;
    }
    const std::string folder = paths::native.parent(archive);
    if (!build_folder_number(paths::native.last_component(folder))) {
        return std::nullopt;
    }
    return paths::native.join(folder, kManifestName);
}

// Written in place: a file cut short is no valid list, so it leaves nothing half-read behind.
void write_manifest_file(const std::string& file, const std::vector<std::string>& names) {
    platform::write_file_in_place(paths::to_fs(file), to_file_text(json(names)));
}

// The names a manifest file lists; nothing when it is missing or damaged.
std::optional<std::vector<std::string>> read_manifest_file(const std::string& file) {
    try {
        const std::string text = platform::read_file(paths::to_fs(file));
        // A list of names is one level deep; a file nested deeper is not one of ours.
        const json::parser_callback_t shallow = [](int depth, json::parse_event_t, json&) {
            if (depth > 2) {
                throw std::runtime_error("nested too deep");
            }
            return true;
        };
        json names = json::parse(text, shallow);
        if (!names.is_array()) {
            return std::nullopt;
        }
        return manifest(AppState{{"manifest", std::move(names)}});
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The tracks the DJ had removed from the program's crates when the build was taken lie beside its
// manifest, when there were any; nothing for an archive that is not in a build folder of ours.
std::optional<std::string> excluded_file_of(const std::string& archive) {
    const auto manifest_file = manifest_file_of(archive);
    if (!manifest_file) {
        return std::nullopt;
    }
    return paths::native.join(paths::native.parent(*manifest_file), kExcludedName);
}

void write_excluded_file(const std::string& folder, const AppState& state) {
    const std::string file = paths::native.join(folder, kExcludedName);
    const ExcludedTracks excluded = excluded_tracks(state);
    if (excluded.empty()) {
        std::error_code ignored;
        platform::remove_path(paths::to_fs(file), ignored); // a folder found with files
        return;
    }
    AppState holder = json::object();
    set_excluded_tracks(holder, excluded);
    platform::write_file_in_place(paths::to_fs(file), to_file_text(holder["excluded_tracks"]));
}

// The excluded tracks the build was taken with. A build without the file had none (taken before
// any track was removed, or by an older version); one cut short or damaged counts as none too.
ExcludedTracks stored_excluded(const json& entry) {
    const auto path = entry_path(entry);
    const auto file = path ? excluded_file_of(*path) : std::nullopt;
    std::error_code ec;
    if (!file || !fs::is_regular_file(paths::to_fs(*file), ec)) {
        return {};
    }
    try {
        // An object of lists of names is two levels deep; a file nested deeper is not ours.
        const json::parser_callback_t shallow = [](int depth, json::parse_event_t, json&) {
            if (depth > 3) {
                throw std::runtime_error("nested too deep");
            }
            return true;
        };
        return excluded_tracks(AppState{
            {"excluded_tracks", json::parse(platform::read_file(paths::to_fs(*file)), shallow)}});
    } catch (const std::exception&) {
        snapshot_log().warn("the removed tracks kept with {} cannot be read; taken as none", *path);
        return {};
    }
}

// The manifest the build was taken with: from its file, or, for an entry an older version
// listed and no sync has moved out yet, from the entry. Nothing when neither holds one.
std::optional<std::vector<std::string>> stored_manifest(const json& entry) {
    if (const auto path = entry_path(entry)) {
        if (const auto file = manifest_file_of(*path)) {
            if (auto names = read_manifest_file(*file)) {
                return names;
            }
        }
    }
    if (entry.is_object()) {
        if (auto it = entry.find("manifest"); it != entry.end() && it->is_array()) {
            return manifest(AppState{{"manifest", *it}});
        }
    }
    return std::nullopt;
}

// Moves the manifests an older version kept in the entries out to their build folders; answers
// whether an entry changed. An entry whose archive is gone drops its manifest (there is nothing
// to restore); one whose file cannot be written keeps it, to be moved by a later run.
bool move_manifests_out(json& entries) {
    bool changed = false;
    for (auto& entry : entries) {
        if (!entry.is_object() || !entry.contains("manifest")) {
            continue;
        }
        const auto path = entry_path(entry);
        std::error_code ec;
        if (!path || !fs::is_regular_file(paths::to_fs(*path), ec)) {
            entry.erase("manifest");
            changed = true;
            continue;
        }
        const auto file = manifest_file_of(*path);
        if (!file) {
            continue; // an archive placed by hand keeps what it was listed with
        }
        try {
            // A member that is no list never counted as a manifest, and still does not.
            if (const json& names = entry["manifest"]; names.is_array()) {
                write_manifest_file(*file, manifest(AppState{{"manifest", names}}));
            }
        } catch (const std::system_error& e) {
            snapshot_log().warn("the manifest of {} cannot be written beside it: {}", *path,
                                e.code().message());
            continue;
        }
        entry.erase("manifest");
        changed = true;
    }
    return changed;
}

// The tracks a crate's bytes hold; 0 for paths that cannot be read.
int crate_track_count(std::string_view bytes) {
    try {
        return static_cast<int>(read_crate_paths_from_bytes(bytes).size());
    } catch (const TextDecodeError&) {
        return 0;
    }
}

// The files a snapshot archives, read one at a time so that no more than one is in memory.
struct SnapshotSource {
    std::vector<std::string> names; // in the order they are archived
    // The bytes of one file, or nothing with the system's reason when it cannot be read.
    std::function<std::optional<std::string>(const std::string& name, std::string& reason)> read;
};

// Members already read; they must outlive the source.
SnapshotSource source_of(const std::vector<ZipMember>& members) {
    SnapshotSource source;
    auto by_name = std::make_shared<std::unordered_map<std::string, const std::string*>>();
    for (const auto& m : members) {
        source.names.push_back(m.name);
        by_name->emplace(m.name, &m.data);
    }
    source.read = [by_name](const std::string& name, std::string&) -> std::optional<std::string> {
        const auto it = by_name->find(name);
        return it != by_name->end() ? std::optional<std::string>(*it->second) : std::nullopt;
    };
    return source;
}

// The regular files directly in the folder, in listing order; sub-folders are not part of a
// snapshot.
SnapshotSource source_of(const std::string& folder) {
    SnapshotSource source;
    for (const auto& entry : platform::list_directory_entries(folder)) {
        std::error_code ec;
        if (!entry.name.empty() && fs::is_regular_file(paths::to_fs(folder, entry.name), ec)) {
            source.names.push_back(entry.name);
        }
    }
    source.read = [folder](const std::string& name,
                           std::string& reason) -> std::optional<std::string> {
        try {
            return platform::read_file(paths::to_fs(folder, name));
        } catch (const std::system_error& e) {
            reason = e.code().message();
            return std::nullopt;
        }
    };
    return source;
}

// True when the archive holds exactly the source's files, whatever their order; a file that
// cannot be read now is no match. Names and sizes are compared before any content.
bool archive_holds(const ZipReader& archive, const SnapshotSource& source) {
    if (archive.size() != source.names.size()) {
        return false;
    }
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < archive.size(); ++i) {
        index.emplace(archive.name(i), i);
    }
    std::vector<std::size_t> order;
    for (const auto& name : source.names) {
        const auto it = index.find(name);
        if (it == index.end()) {
            return false;
        }
        order.push_back(it->second);
    }
    if (index.size() != source.names.size()) {
        return false; // a name twice in the archive
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
        std::string reason;
        const auto data = source.read(source.names[i], reason);
        if (!data || archive.data_size(order[i]) != data->size() ||
            archive.data(order[i]) != *data) {
            return false;
        }
    }
    return true;
}

// The newest snapshot, when its archive holds exactly the source's files.
std::optional<SnapshotEntry> newest_entry_holding(const AppState& state,
                                                  const SnapshotSource& source) {
    const json entries = snapshot_array(state);
    if (entries.empty()) {
        return std::nullopt;
    }
    const json* newest = &entries.front();
    for (const auto& entry : entries) {
        if (entry_build(entry) >= entry_build(*newest)) {
            newest = &entry;
        }
    }
    const SnapshotEntry entry = to_entry(*newest);
    std::error_code ec;
    if (entry.path.empty() || !fs::is_regular_file(paths::to_fs(entry.path), ec)) {
        return std::nullopt;
    }
    try {
        const std::string bytes = platform::read_file(paths::to_fs(entry.path));
        return archive_holds(ZipReader(bytes), source) ? std::optional<SnapshotEntry>(entry)
                                                       : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt; // an unreadable archive is no backup: take a new one
    }
}

// (crates, tracks) of the crate members of an archive, read one member at a time; nothing when
// the archive cannot be read or is damaged.
std::optional<std::pair<int, int>> archive_counts(const std::string& archive) {
    try {
        const std::string bytes = platform::read_file(paths::to_fs(archive));
        const ZipReader reader(bytes);
        int crates = 0, tracks = 0;
        for (std::size_t i = 0; i < reader.size(); ++i) {
            // Every member is read, which checks it, crate or not.
            const std::string data = reader.data(i);
            if (is_crate_file_name(reader.name(i))) {
                ++crates;
                tracks += crate_track_count(data);
            }
        }
        return std::pair<int, int>(crates, tracks);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The regular files directly in the folder, as archive members in listing order.
std::vector<ZipMember> folder_members(const std::string& folder) {
    std::vector<ZipMember> members;
    for (const auto& entry : platform::list_directory_entries(folder)) {
        const fs::path file = paths::to_fs(folder, entry.name);
        if (entry.name.empty() || !fs::is_regular_file(file)) {
            continue; // sub-folders are not part of a snapshot
        }
        members.push_back({entry.name, platform::read_file(file)});
    }
    return members;
}

// True when the folder holds exactly these files still.
bool still_holds(const std::string& folder, const std::vector<ZipMember>& members) {
    try {
        const SnapshotSource now = source_of(folder);
        std::unordered_map<std::string, const std::string*> expected;
        for (const auto& m : members) {
            expected.emplace(m.name, &m.data);
        }
        if (now.names.size() != members.size() || expected.size() != members.size()) {
            return false;
        }
        for (const auto& name : now.names) {
            std::string reason;
            const auto it = expected.find(name);
            const auto data = it != expected.end() ? now.read(name, reason) : std::nullopt;
            if (!data || *data != *it->second) {
                return false;
            }
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

struct Recorded {
    std::string archive;
    bool fresh = false; // false: the newest build already held these members
};

// Archives the source's files as the next build, one file at a time, and lists it, unpruned.
// A file that cannot be read is left out of the archive and added to `left_out`.
Recorded record_snapshot(const Settings& cfg, AppState& state, const SnapshotSource& source,
                         std::vector<SnapshotLeftOut>& left_out) {
    // A sync that keeps failing would otherwise push the real backups out past the limit with
    // copies of one and the same folder.
    if (const auto same = newest_entry_holding(state, source)) {
        snapshot_log().info("subcrates unchanged since build {}; its snapshot is kept for this "
                            "change: {}",
                            build_label(same->build), same->path);
        return {same->path, false};
    }

    const std::int64_t number = next_build_number(cfg);
    const std::string folder = build_path(cfg, number);
    std::error_code ec;
    const bool folder_is_new = !fs::exists(paths::to_fs(folder), ec);
    fs::create_directories(paths::to_fs(folder));
    const std::string archive = paths::native.join(folder, kArchiveName);
    int crates = 0, tracks = 0;
    try {
        // Written beside its name and moved into place, so an archive under its name is always
        // whole, even after a kill.
        platform::ReplacingFileWriter file(paths::to_fs(archive));
        ZipWriter zip([&file](std::string_view bytes) { file.write(bytes); });
        for (const auto& name : source.names) {
            std::string reason;
            const auto data = source.read(name, reason);
            if (!data) {
                snapshot_log().warn("{} cannot be read and is not in build {}: {}", name,
                                    build_label(number), reason);
                left_out.push_back({name, reason});
                continue;
            }
            zip.add(name, *data);
            if (is_crate_file_name(name)) {
                ++crates;
                tracks += crate_track_count(*data);
            }
        }
        zip.finish();
        file.commit();
        // The manifest of the moment goes with the archive, so a restore knows which of its
        // crates the program managed. One cut short reads as damaged, which counts as none.
        write_manifest_file(paths::native.join(folder, kManifestName), manifest(state));
        // So do the tracks the DJ had removed from those crates.
        write_excluded_file(folder, state);
    } catch (...) {
        // A build folder without its archive would only take up a number; one found with files
        // stays.
        if (folder_is_new) {
            discard_folder(folder);
        }
        throw;
    }

    json entries = snapshot_array(state);
    // The counts go with the entry, so a list of restore choices needs no archive opened.
    entries.push_back({{"build", number},
                       {"stamp", now_stamp()},
                       {"path", archive},
                       {"crates", crates},
                       {"tracks", tracks}});
    state["snapshots"] = std::move(entries);
    snapshot_log().info("snapshot saved as build {}: {}", build_label(number), archive);
    return {archive, true};
}

// Deletes a build's archive, manifest and removed tracks and then its folder, if that is empty;
// failures are ignored.
void remove_build(const std::string& archive) {
    std::error_code ignored;
    const fs::path file = paths::to_fs(archive);
    platform::remove_path(file, ignored);
    if (const auto manifest_file = manifest_file_of(archive)) {
        platform::remove_path(paths::to_fs(*manifest_file), ignored);
    }
    if (const auto excluded_file = excluded_file_of(archive)) {
        platform::remove_path(paths::to_fs(*excluded_file), ignored);
    }
    if (fs::is_empty(file.parent_path(), ignored)) {
        platform::remove_path(file.parent_path(), ignored);
    }
}

} // namespace

std::vector<std::string> regular_files_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : platform::list_directory_entries(folder)) {
        if (!e.name.empty() && e.type == platform::EntryType::regular_file) {
            names.push_back(e.name);
        }
    }
    return names;
}

// Removes a folder of ours that holds only files; failures leave it behind, never anything else.
void discard_folder(const std::string& folder) {
    std::error_code ignored;
    try {
        for (const auto& name : regular_files_in(folder)) {
            platform::remove_path(paths::to_fs(folder, name), ignored);
        }
    } catch (const std::system_error&) {
    }
    platform::remove_path(paths::to_fs(folder), ignored);
}

namespace {

// The archive's own time, as a stamp; "" when the system cannot tell it.
std::string file_stamp(const std::string& file) {
    std::error_code ec;
    const auto written = fs::last_write_time(paths::to_fs(file), ec);
    if (ec) {
        return "";
    }
    const auto when = std::chrono::file_clock::to_sys(written);
    return fmt::format("{:%Y-%m-%d %H:%M:%S}",
                       fmt::localtime(std::chrono::system_clock::to_time_t(when)));
}

// The build folders with a whole archive that the state does not list; the folders whose
// archive's writer was ended half-way go into `abandoned` when given. Changes nothing.
std::vector<UnlistedBuild> scan_unlisted(const Settings& cfg, const AppState& state,
                                         std::vector<std::string>* abandoned) {
    std::vector<UnlistedBuild> out;
    std::vector<platform::DirectoryEntry> found;
    try {
        found = platform::list_directory_entries(builds_dir(cfg));
    } catch (const std::system_error&) {
        return out; // no builds folder yet
    }
    std::set<std::string> listed;
    for (const auto& entry : snapshot_array(state)) {
        if (const auto path = entry_path(entry)) {
            listed.insert(*path);
        }
    }
    for (const auto& e : found) {
        const auto number = build_folder_number(e.name);
        if (e.type != platform::EntryType::directory || !number) {
            continue;
        }
        const std::string folder = paths::native.join(builds_dir(cfg), e.name);
        const std::string archive = paths::native.join(folder, kArchiveName);
        if (listed.count(archive)) {
            continue;
        }
        const auto counts = archive_counts(archive);
        if (!counts) {
            // Only a snapshot whose writer was ended half-way is surely debris; an empty or
            // strange folder still counts for the numbering and stays.
            if (abandoned && platform::replacement_abandoned(paths::to_fs(archive))) {
                abandoned->push_back(folder);
            }
            continue;
        }
        out.push_back({*number, archive, file_stamp(archive), *counts});
    }
    std::sort(out.begin(), out.end(),
              [](const UnlistedBuild& a, const UnlistedBuild& b) { return a.build < b.build; });
    return out;
}

} // namespace

std::vector<UnlistedBuild> unlisted_builds(const Settings& cfg, const AppState& state) {
    return scan_unlisted(cfg, state, nullptr);
}

void tidy_builds(const Settings& cfg, AppState& state) {
    if (json entries = snapshot_array(state); move_manifests_out(entries)) {
        state["snapshots"] = std::move(entries);
    }
    std::vector<std::string> abandoned;
    const auto found = scan_unlisted(cfg, state, &abandoned);
    for (const auto& folder : abandoned) {
        discard_folder(folder);
        snapshot_log().warn("removed the unfinished snapshot {}", folder);
    }
    if (found.empty()) {
        return;
    }
    json entries = snapshot_array(state);
    for (const auto& b : found) {
        // A whole archive whose listing was lost (a run ended between the two) is a backup
        // like any other: listed again, so it can be restored (with the manifest beside it) and
        // is pruned in turn.
        entries.push_back({{"build", b.build},
                           {"stamp", b.stamp.empty() ? now_stamp() : b.stamp},
                           {"path", b.archive},
                           {"crates", b.counts.first},
                           {"tracks", b.counts.second}});
        snapshot_log().info("snapshot build {} was not listed; listed again: {}",
                            build_label(b.build), b.archive);
    }
    sort_by_build(entries);
    state["snapshots"] = std::move(entries);
    prune_snapshots(cfg, state);
}

std::string build_label(std::int64_t number) {
    return fmt::format("{:04d}", number);
}

std::string builds_dir(const Settings& cfg) {
    if (auto dir = snapshots_dir(cfg); dir && !dir->empty()) {
        return *dir;
    }
    return paths::native.join(app_dir(), "builds");
}

std::string build_path(const Settings& cfg, std::int64_t number) {
    return paths::native.join(builds_dir(cfg), build_label(number));
}

std::int64_t next_build_number(const Settings& cfg) {
    std::int64_t highest = 0;
    const auto listed =
        platform::list_directory(builds_dir(cfg), [](std::string_view) { return false; });
    for (const auto& entry : listed ? *listed : std::vector<platform::DirectoryEntry>{}) {
        if (entry.type != platform::EntryType::directory) {
            continue;
        }
        if (const auto number = build_folder_number(entry.name)) {
            highest = std::max(highest, *number);
        }
    }
    return highest + 1;
}

std::optional<std::string> snapshot_subcrates(const Settings& cfg, AppState& state,
                                              const std::optional<std::string>& protect,
                                              std::vector<SnapshotLeftOut>* left_out) {
    const std::string subcrates = serato_subcrates(cfg);
    std::error_code ec;
    if (subcrates.empty() || !fs::is_directory(paths::to_fs(subcrates), ec)) {
        return std::nullopt;
    }
    std::vector<SnapshotLeftOut> unread;
    const Recorded taken = record_snapshot(cfg, state, source_of(subcrates), unread);
    if (left_out) {
        left_out->insert(left_out->end(), unread.begin(), unread.end());
    }
    if (taken.fresh) {
        prune_snapshots(cfg, state, protect);
    }
    return taken.archive;
}

void prune_snapshots(const Settings& cfg, AppState& state,
                     const std::optional<std::string>& protect) {
    const std::int64_t limit = snapshot_limit(cfg);
    json protected_entries = json::array();
    json others = json::array();
    for (const auto& entry : snapshot_array(state)) {
        const auto path = entry_path(entry);
        (protect && path == protect ? protected_entries : others).push_back(entry);
    }
    const std::int64_t surplus =
        static_cast<std::int64_t>(others.size()) - std::max<std::int64_t>(limit, 0);
    json kept = protected_entries;
    for (std::size_t i = 0; i < others.size(); ++i) {
        if (static_cast<std::int64_t>(i) >= surplus) {
            kept.push_back(others[i]);
            continue;
        }
        if (const auto path = entry_path(others[i])) {
            remove_build(*path);
        }
    }
    sort_by_build(kept);
    state["snapshots"] = std::move(kept);
}

std::vector<SnapshotEntry> list_snapshots(const AppState& state) {
    std::vector<SnapshotEntry> out;
    for (const auto& entry : snapshot_array(state)) {
        out.push_back(to_entry(entry));
    }
    std::stable_sort(out.begin(), out.end(), [](const SnapshotEntry& a, const SnapshotEntry& b) {
        return a.build > b.build;
    });
    return out;
}

std::pair<int, int> snapshot_counts(const std::string& archive) {
    std::error_code ec;
    if (archive.empty() || !fs::is_regular_file(paths::to_fs(archive), ec)) {
        return {0, 0};
    }
    return archive_counts(archive).value_or(std::pair<int, int>(0, 0));
}

SnapshotEntry restore_snapshot(const Settings& cfg, AppState& state,
                               const std::optional<std::string>& build,
                               const std::function<void(const AppState&)>& persist) {
    const json entries = snapshot_array(state);
    if (entries.empty()) {
        throw SnapshotError("no snapshots have been taken yet");
    }
    json chosen;
    if (!build) {
        chosen = entries.back();
    } else {
        const auto number = text::parse_whole_number(*build);
        if (!number) {
            throw SnapshotError("invalid build number: " + quoted(*build));
        }
        for (const auto& entry : entries) {
            if (entry_build(entry) == *number) {
                chosen = entry;
                break;
            }
        }
        if (chosen.is_null()) {
            throw SnapshotError("no snapshot found for build " + build_label(*number));
        }
    }
    const SnapshotEntry entry = to_entry(chosen);
    std::error_code ec;
    if (entry.path.empty() || !fs::is_regular_file(paths::to_fs(entry.path), ec)) {
        throw SnapshotError("snapshot zip missing: " + entry.path);
    }
    // The whole archive is read and checked before anything is deleted.
    std::vector<ZipMember> members;
    try {
        members = read_zip(platform::read_file(paths::to_fs(entry.path)));
    } catch (const std::exception& e) {
        throw SnapshotDamaged("snapshot zip damaged: " + entry.path + " (" + e.what() + ")");
    }

    // The manifest the restored crates had when they were archived; an archive without one (from
    // before manifests were kept with it, or whose manifest is lost) falls back to the manifest
    // of the moment.
    std::set<std::string> managed;
    for (const auto& name : stored_manifest(chosen).value_or(manifest(state))) {
        managed.insert(name);
    }

    tidy_builds(cfg, state);
    const std::string subcrates = serato_subcrates(cfg);
    const json listed = snapshot_array(state);
    std::optional<std::vector<ZipMember>> current;
    Recorded safety;
    if (fs::is_directory(paths::to_fs(subcrates), ec)) {
        current = folder_members(subcrates);
        std::vector<SnapshotLeftOut> none; // every file was read above
        safety = record_snapshot(cfg, state, source_of(*current), none);
    }
    try {
        if (persist) {
            persist(state);
        }
        fs::create_directories(paths::to_fs(subcrates));
        RestoredBuild restoring{entry.build, entry.path, managed, safety.fresh,
                                stored_excluded(chosen)};
        replace_subcrates_files(cfg, state, members, current.value_or(std::vector<ZipMember>{}),
                                restoring, persist);
    } catch (...) {
        // A restore that changed nothing leaves no new build behind: it would be the newest,
        // the one the next plain undo restores, and so that undo would change nothing either.
        if (safety.fresh && still_holds(subcrates, *current)) {
            remove_build(safety.archive);
            state["snapshots"] = listed;
        }
        throw;
    }
    return entry;
}

} // namespace tolvane
