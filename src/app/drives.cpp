#include "app/drives.h"

#include "base/paths.h"
#include "base/text.h"
#include "engine/crates.h"
#include "engine/serato.h"
#include "platform/directory.h"
#include "platform/files.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

namespace tolvane {

namespace fs = std::filesystem;

namespace {

logging::Logger& drives_log() {
    return logging::get("tolvane.drives");
}

const char* const kPreferred[] = {"music", "audio", "songs", "downloads", "download"};

std::string library_folder(const std::string& letter, platform::DriveSource& drives) {
    return paths::native.join(drives.root_path(letter), "_Serato_");
}

} // namespace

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
    if (std::find(skip.begin(), skip.end(), letter) != skip.end()) {
        return std::nullopt;
    }
    const std::string library = library_folder(letter, drives);
    std::error_code ec;
    if (fs::exists(paths::to_fs(paths::native.join(library, "database V2")), ec)) {
        log.info("drive {} already has a Serato library; leaving it untouched", letter);
        return std::nullopt;
    }
    const CratePlan plan =
        build_drive_plan(letter, music_folder_candidates(letter, drives), drives);
    if (plan.empty()) {
        log.info("no music folders found on drive {}", letter);
        return std::nullopt;
    }
    const std::string subcrates = paths::native.join(library, "Subcrates");
    fs::create_directories(paths::to_fs(subcrates));
    std::vector<std::string> written;
    for (const auto& [name, tracks] : plan) {
        const std::string file = crate_file_name(name);
        platform::write_file_in_place(paths::to_fs(subcrates, file), build_crate_bytes(tracks));
        written.push_back(file);
        log.info("drive {}: created {} ({} tracks)", letter, file, tracks.size());
    }
    return written;
}

DriveMonitor::DriveMonitor(SharedRecords& records,
                           std::function<void(const std::string&)> on_synced, BaseDecider* decider,
                           double interval, platform::DriveSource& drives)
    : core_(std::make_shared<Core>(records, std::move(on_synced), decider, interval, drives)) {
    const auto letters = get_logical_drives(drives);
    core_->known = std::set<std::string>(letters.begin(), letters.end());
}

DriveMonitor::~DriveMonitor() {
    stop();
}

void DriveMonitor::start() {
    if (started_) {
        return;
    }
    started_ = true;
    std::thread([core = core_] { core->run(); }).detach();
}

void DriveMonitor::stop() {
    {
        std::lock_guard lock(core_->mutex);
        core_->stopping = true;
    }
    core_->wake.notify_all();
}

bool DriveMonitor::finished() const {
    if (!started_) {
        return true;
    }
    std::lock_guard lock(core_->mutex);
    return core_->ended;
}

void DriveMonitor::wait_finished() {
    if (!started_) {
        return;
    }
    std::unique_lock lock(core_->mutex);
    core_->wake.wait(lock, [this] { return core_->ended; });
}

void DriveMonitor::tick() {
    core_->tick();
}

bool DriveMonitor::Core::stopped() {
    std::lock_guard lock(mutex);
    return stopping;
}

void DriveMonitor::Core::run() {
    std::unique_lock lock(mutex);
    while (!stopping) {
        lock.unlock();
        try {
            tick();
        } catch (...) {
            logging::log_exception(drives_log(), "drive poll failed", std::current_exception());
        }
        lock.lock();
        wake.wait_for(lock, std::chrono::duration<double>(interval), [this] { return stopping; });
    }
    ended = true;
    wake.notify_all();
}

void DriveMonitor::Core::tick() {
    if (stopped()) {
        return;
    }
    const auto letters = get_logical_drives(drives);
    const std::set<std::string> current(letters.begin(), letters.end());
    std::vector<std::string> fresh;
    {
        std::lock_guard lock(mutex);
        for (const auto& l : current) {
            if (!known.count(l)) {
                fresh.push_back(l);
            }
        }
        known = current;
    }
    for (const auto& letter : fresh) {
        if (stopped()) {
            return;
        }
        offer(letter);
    }
}

void DriveMonitor::Core::offer(const std::string& letter) {
    const int type = drive_type(letter, drives);
    if (type != DRIVE_REMOVEABLE && type != DRIVE_FIXED) {
        return;
    }
    const auto already = mirrored_drives(records.state());
    if (std::find(already.begin(), already.end(), letter) != already.end()) {
        return;
    }
    if (decider) {
        const std::string answer = decider->allow_drive(letter);
        if (answer == "skip_all") {
            try {
                bool added = false;
                records.change_settings([&](Settings& cfg) {
                    if (!cfg.contains("skip_drives") || !cfg["skip_drives"].is_array()) {
                        cfg["skip_drives"] = nlohmann::ordered_json::array({"C"});
                    }
                    const auto skip = skip_drives(cfg);
                    if (std::find(skip.begin(), skip.end(), letter) == skip.end()) {
                        cfg["skip_drives"].push_back(letter);
                        added = true;
                    }
                });
                if (added) {
                    drives_log().info("drive {} added to skip list", letter);
                }
            } catch (...) {
                logging::log_exception(drives_log(), "cannot save the skip list",
                                       std::current_exception());
            }
            return;
        }
        if (answer == "skip") {
            return;
        }
    }
    std::optional<std::vector<std::string>> written;
    try {
        written = mirror_drive(letter, records.settings(), records.state(), drives_log(), drives);
        if (written && !written->empty()) {
            records.change_state([&](AppState& state) {
                auto list = mirrored_drives(state);
                list.push_back(letter);
                state["mirrored_drives"] = list;
            });
        }
    } catch (...) {
        logging::log_exception(drives_log(), "failed to mirror drive " + letter,
                               std::current_exception());
        return;
    }
    if (written && !written->empty() && on_synced) {
        on_synced(fmt::format("Mirrored drive {}\\ ({} crates)", letter, written->size()));
    }
}

} // namespace tolvane
