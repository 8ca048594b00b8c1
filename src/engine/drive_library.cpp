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

const char* const kPreferred[] = {"music", "audio", "songs", "downloads", "download"};

std::string library_folder(const std::string& letter, platform::DriveSource& drives) {
    return paths::native.join(drives.root_path(letter), "_Serato_");
}

// Logs each crate the mirror writes under the drive's letter, and keeps its name.
class DriveCrateLog final : public SyncObserver {
public:
    DriveCrateLog(const std::string& letter, logging::Logger& log) : letter_(letter), log_(log) {}
    void on_crate(const std::string& crate_file, const std::string& action, int tracks, int, int,
                  const std::string&) override {
        if (action == "error") {
            return;
        }
        files.push_back(crate_file);
        log_.info("drive {}: created {} ({} tracks)", letter_, crate_file, tracks);
    }
    // Nothing of the drive's library is the program's yet: a crate already there stays as it is.
    void on_own_crate_kept(const std::string& crate_file, const std::string&) override {
        log_.info("drive {}: kept {}, which was there already (not made by Tolvane)", letter_,
                  crate_file);
    }
    std::vector<std::string> files;

private:
    std::string letter_;
    logging::Logger& log_;
};

} // namespace

std::string drive_name(const std::string& letter, platform::DriveSource& drives) {
    return paths::native.windows() ? letter : drives.root_path(letter);
}

std::string drive_key(const std::string& letter, platform::DriveSource& drives) {
    const std::string identity = drives.identity(letter);
    return identity.empty() ? drive_name(letter, drives) : identity;
}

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
    std::stable_sort(folders.begin(), folders.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (const auto& [key, name] : folders) {
        const bool preferred =
            std::find(std::begin(kPreferred), std::end(kPreferred), key) != std::end(kPreferred);
        const std::string path = paths::native.join(root, name);
        if (preferred) {
            out.insert(out.begin(), path);
        } else {
            out.push_back(path);
        }
    }
    return out;
}

bool drive_has_audio(const std::string& folder) {
    auto listed = platform::list_directory(folder, [](std::string_view) { return false; });
    if (!listed) {
        return false;
    }
    for (const auto& e : *listed) {
        if (e.name.empty()) {
            continue;
        }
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
        if (!drive_has_audio(folder)) {
            continue;
        }
        auto [crates, folder_map] = assign_crate_names(walk_folders(folder, 0), false, {});
        for (auto& [name, files] : crates) {
            plan.insert_or_assign(name, std::move(files));
        }
    }
    return convert_plan(plan, drives.root_path(letter));
}

std::optional<std::vector<std::string>> mirror_drive(const std::string& letter, const Settings& cfg,
                                                     const AppState&, logging::Logger& log,
                                                     platform::DriveSource& drives) {
    std::vector<std::string> skip = skip_drives(cfg);
    if (skip.empty()) {
        skip = SKIP_DRIVES;
    }
    if (std::find(skip.begin(), skip.end(), letter) != skip.end() ||
        std::find(skip.begin(), skip.end(), drive_key(letter, drives)) != skip.end()) {
        return std::nullopt;
    }
    const std::string name = drive_name(letter, drives);
    const std::string library = library_folder(letter, drives);
    std::error_code ec;
    if (fs::exists(paths::to_fs(paths::native.join(library, "database V2")), ec)) {
        log.info("drive {} already has a Serato library; leaving it untouched", name);
        return std::nullopt;
    }
    const CratePlan plan =
        build_drive_plan(letter, music_folder_candidates(letter, drives), drives);
    if (plan.empty()) {
        log.info("no music folders found on drive {}", name);
        return std::nullopt;
    }
    // The drive's library as a library of its own: nothing of it is managed yet, so nothing on
    // it is ever deleted, and its snapshots are not the program's.
    Settings drive_cfg = nlohmann::ordered_json::object();
    drive_cfg["serato_subcrates"] = paths::native.join(library, "Subcrates");
    AppState drive_state = nlohmann::ordered_json::object();
    DriveCrateLog written(name, log);
    SyncRequest request;
    request.plan = std::make_shared<const CratePlan>(plan);
    request.observer = &written;
    request.snapshots = false;
    const SyncOutcome outcome = run_sync(drive_cfg, drive_state, request);
    if (!outcome.failures.empty()) {
        const auto& [file, message] = outcome.failures.front();
        throw std::runtime_error("cannot write " + file + " on drive " + name + ": " + message);
    }
    return written.files;
}

} // namespace tolvane
