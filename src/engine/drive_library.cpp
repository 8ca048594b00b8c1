/*
 * Builds crates on an attached drive from the music folders found on it and keeps them in step on
 * later runs. mirror_drive leads: it drops skipped drives and foreign libraries, turns the
 * candidate folders into a plan, and hands that to run_sync with settings that point at the
 * drive's own library. DriveCrateLog listens during the sync and gathers the changes returned at
 * the end. The other functions name a drive and find its record in the program state, where
 * records sit under "drive_libraries" by drive_key.
 */
#include "engine/drive_library.h"

#include "base/paths.h"
#include "base/text.h"
#include "engine/crates.h"
#include "engine/serato.h"
#include "engine/sync/run.h"
#include "platform/directory.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace tolvane {

namespace fs = std::filesystem;

namespace {

// Compared with lower-cased folder names, so the entries must be in lower case.
const char* const kPreferred[] = {"music", "audio", "songs", "downloads", "download"};

std::string library_folder(const std::string& letter, platform::DriveSource& drives) {
    return paths::native.join(drives.root_path(letter), "_Serato_");
}

// Logs each crate the mirror writes or deletes under the drive's name, and keeps its name.
class DriveCrateLog final : public SyncObserver {
public:
    // Copies the name but holds the logger by reference, so the logger must outlive this object.
    DriveCrateLog(const std::string& name, logging::Logger& log) : name_(name), log_(log) {}
    void on_crate(const std::string& crate_file, const std::string& action, int tracks, int, int,
                  const std::string&) override {
        // Any action other than create, update or delete is neither logged nor recorded.
        if (action == "create" || action == "update") {
            (action == "create" ? changes.created : changes.updated).push_back(crate_file);
            log_.info("drive {}: {} {} ({} tracks)", name_,
                      action == "create" ? "created" : "updated", crate_file, tracks);
        } else if (action == "delete") {
            changes.deleted.push_back(crate_file);
            log_.info("drive {}: deleted {}", name_, crate_file);
        }
    }
    void on_own_crate_kept(const std::string& crate_file, const std::string&) override {
        log_.info("drive {}: kept {}, which was there already (not made by Tolvane)", name_,
                  crate_file);
    }
    // Filled while run_sync runs and read by mirror_drive afterwards; crates that were kept are
    // logged but not listed here.
    DriveChanges changes;

private:
    std::string name_;
    logging::Logger& log_;
};

} // namespace

std::string drive_name(const std::string& letter, platform::DriveSource& drives) {
    return paths::native.windows() ? letter : drives.root_path(letter);
}

// Prefers the identity reported by the drive source and falls back to the display name when that
// is empty. The result is the key of the drive's record, so a change to this rule would cut
// existing records off from their drives.
std::string drive_key(const std::string& letter, platform::DriveSource& drives) {
    const std::string identity = drives.identity(letter);
    return identity.empty() ? drive_name(letter, drives) : identity;
}

// Checks the type at both levels, so a value of another kind in the state counts as no record
// instead of failing later.
bool has_drive_record(const AppState& state, const std::string& key) {
    const auto libraries = state.find("drive_libraries");
    return libraries != state.end() && libraries->is_object() && libraries->contains(key) &&
           (*libraries)[key].is_object();
}

AppState drive_record(const AppState& state, const std::string& key) {
    // The check must come first: on a const JSON object, operator[] must not be used with a key
    // that is absent. The result is a copy, so changes to it do not reach `state`.
    return has_drive_record(state, key) ? state["drive_libraries"][key]
                                        : nlohmann::ordered_json::object();
}

std::string drive_snapshots_dir(const std::string& key) {
    std::string folder;
    for (const char c : key) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // Makes the key usable as a single folder name: "AB-12:x" becomes "AB_12_x". Bytes outside
        // ASCII become underscores one by one.
        folder += plain ? c : '_';
    }
    return paths::native.join(paths::native.join(app_dir(), "drives"), folder);
}

Settings drive_library_settings(const std::string& letter, const std::string& snapshots_dir,
                                platform::DriveSource& drives) {
    Settings drive_cfg = nlohmann::ordered_json::object();
    drive_cfg["serato_subcrates"] = paths::native.join(library_folder(letter, drives), "Subcrates");
    // An empty directory means no snapshots; mirror_drive switches them off in the request by the
    // same test.
    if (!snapshots_dir.empty()) {
        drive_cfg["snapshots_dir"] = snapshots_dir;
    }
    return drive_cfg;
}

// Works out the key of each attached drive afresh and returns the first match, since the key alone
// does not tell where the drive is now. Nothing is returned when it is not attached.
std::optional<std::string> attached_drive(const std::string& key, platform::DriveSource& drives) {
    for (const auto& letter : get_logical_drives(drives)) {
        if (drive_key(letter, drives) == key) {
            return letter;
        }
    }
    return std::nullopt;
}

// Looks only at folders directly under the root, without checking them for audio; build_drive_plan
// does that. A root that cannot be listed gives no candidates.
std::vector<std::string> music_folder_candidates(const std::string& letter,
                                                 platform::DriveSource& drives) {
    const std::string root = drives.root_path(letter);
    auto listed = platform::list_directory(root, [](std::string_view) { return false; });
    if (!listed) {
        return {};
    }
    std::vector<std::pair<std::string, std::string>> folders; // (lower-cased, name)
    for (const auto& e : *listed) {
        if (e.type == platform::EntryType::directory && !e.name.empty() &&
            !is_ignored_folder(e.name)) {
            folders.emplace_back(text::lower(e.name), e.name);
        }
    }
    // Sorts without regard to case; names that differ only in case keep the order of the listing.
    std::stable_sort(folders.begin(), folders.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (const auto& [key, name] : folders) {
        const bool preferred =
            std::find(std::begin(kPreferred), std::end(kPreferred), key) != std::end(kPreferred);
        const std::string path = paths::native.join(root, name);
        if (preferred) {
            // Each preferred folder goes to the very front, ahead of those placed before it:
            // Audio, Beats and Music come out as Music, Audio, Beats.
            out.insert(out.begin(), path);
        } else {
            out.push_back(path);
        }
    }
    return out;
}

// Searches depth first and stops at the first audio file. A folder that cannot be listed counts as
// having none, so one unreadable subfolder does not end the search of its siblings.
bool drive_has_audio(const std::string& folder) {
    auto listed = platform::list_directory(folder, [](std::string_view) { return false; });
    if (!listed) {
        return false;
    }
    for (const auto& e : *listed) {
        if (e.name.empty()) {
            continue;
        }
        // Only entries listed as directories are entered. Links are listed as their own type and
        // not followed, so a link back to a parent cannot make the recursion endless.
        if (e.type == platform::EntryType::directory &&
            drive_has_audio(paths::native.join(folder, e.name))) {
            return true;
        }
        if (e.type == platform::EntryType::regular_file && is_audio_file(e.name)) {
            return true;
        }
    }
    return false;
}

CratePlan build_drive_plan(const std::string& letter, const std::vector<std::string>& candidates,
                           platform::DriveSource& drives) {
    WorkingPlan plan;
    for (const auto& folder : candidates) {
        // Folders without any audio are left out before the walk, so they add no crates to the
        // plan.
        if (!drive_has_audio(folder)) {
            continue;
        }
        auto [crates, folder_map] = assign_crate_names(walk_folders(folder, 0), false, {});
        for (auto& [name, files] : crates) {
            // When two candidates yield the same crate name, the later one's files replace the
            // earlier one's, so the order of the candidates matters.
            plan.insert_or_assign(name, std::move(files));
        }
    }
    return convert_plan(plan, drives.root_path(letter));
}

// Nothing is returned when the drive is left alone; a value, even with empty lists, means the sync
// ran. Failures of the sync are thrown as std::runtime_error.
std::optional<DriveChanges> mirror_drive(const std::string& letter, const Settings& cfg,
                                         AppState& drive_state, logging::Logger& log,
                                         platform::DriveSource& drives, BaseDecider* decider,
                                         const std::string& snapshots_dir,
                                         const std::function<void(const AppState&)>& save,
                                         const std::function<AppState()>& reload) {
    std::vector<std::string> skip = skip_drives(cfg);
    // An empty setting means the built-in list, not that no drive is skipped.
    if (skip.empty()) {
        skip = SKIP_DRIVES;
    }
    // An entry in the list may be either the drive's letter or its drive_key.
    if (std::find(skip.begin(), skip.end(), letter) != skip.end() ||
        std::find(skip.begin(), skip.end(), drive_key(letter, drives)) != skip.end()) {
        return std::nullopt;
    }
    const std::string name = drive_name(letter, drives);
    const std::string library = library_folder(letter, drives);
    // Serato makes its database once it has used the drive's crates: the library mirrored before
    // is still the program's to keep in step.
    const bool mirrored_before = drive_state.contains("manifest");
    std::error_code ec;
    if (!mirrored_before &&
        fs::exists(paths::to_fs(paths::native.join(library, "database V2")), ec)) {
        log.info("drive {} already has a Serato library; leaving it untouched", name);
        return std::nullopt;
    }
    const CratePlan plan =
        build_drive_plan(letter, music_folder_candidates(letter, drives), drives);
    // A drive mirrored before goes on even with an empty plan, so that run_sync still sees that
    // its music folders are gone.
    if (plan.empty() && !mirrored_before) {
        log.info("no music folders found on drive {}", name);
        return std::nullopt;
    }
    // The drive's library as a library of its own: only the crates its record names are the
    // program's (none, the first time), and its snapshots are kept apart from the main library's.
    const Settings drive_cfg = drive_library_settings(letter, snapshots_dir, drives);
    DriveCrateLog written(name, log);
    SyncRequest request;
    request.plan = std::make_shared<const CratePlan>(plan);
    // A plain pointer to a local object: `written` must stay alive until run_sync has returned.
    request.observer = &written;
    request.decider = decider;
    request.snapshots = !snapshots_dir.empty();
    request.save = save;
    request.reload = reload;
    const SyncOutcome outcome = run_sync(drive_cfg, drive_state, request);
    if (!outcome.failures.empty()) {
        // Only the first failure is named. The throw also drops the gathered changes, though the
        // crates reported before it are already in the log.
        const auto& [file, message] = outcome.failures.front();
        throw std::runtime_error("cannot write " + file + " on drive " + name + ": " + message);
    }
    // Checked apart from the crate failures: here no crate failed, but the record that marks them
    // as the program's was not stored.
    if (outcome.state_not_saved) {
        throw std::runtime_error("the record of drive " + name +
                                 " could not be saved: " + *outcome.state_not_saved);
    }
    return written.changes;
}

} // namespace tolvane
