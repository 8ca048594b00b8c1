#include "app/drives.h"

#include "base/paths.h"
#include "engine/drive_library.h"
#include "engine/serato.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace tolvane {

namespace {

logging::Logger& drives_log() {
    return logging::get("tolvane.drives");
}

// The drives attached now, by key: the same drive keeps its key under any letter, and another
// drive under a letter already seen is new.
std::map<std::string, std::string> drives_by_key(platform::DriveSource& drives) {
    std::map<std::string, std::string> out;
    for (const auto& letter : get_logical_drives(drives)) {
        out.emplace(drive_key(letter, drives), letter);
    }
    return out;
}

} // namespace

DriveMonitor::DriveMonitor(SharedRecords& records,
                           std::function<void(const std::string&)> on_synced, BaseDecider* decider,
                           double interval, platform::DriveSource& drives)
    : core_(std::make_shared<Core>(records, std::move(on_synced), decider, interval, drives)) {
    for (const auto& [key, letter] : drives_by_key(drives)) {
        core_->known.insert(key);
    }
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
    const auto current = drives_by_key(drives);
    std::vector<std::pair<std::string, std::string>> fresh; // (key, letter)
    {
        std::lock_guard lock(mutex);
        std::set<std::string> now;
        for (const auto& [key, letter] : current) {
            if (!known.count(key)) {
                fresh.emplace_back(key, letter);
            }
            now.insert(key);
        }
        known = std::move(now);
    }
    for (const auto& [key, letter] : fresh) {
        if (stopped()) {
            return;
        }
        offer(key, letter);
    }
}

bool DriveMonitor::Core::mirrored_before(const std::string& key, const std::string& letter) {
    const auto already = mirrored_drives(records.state());
    if (std::find(already.begin(), already.end(), key) != already.end()) {
        return true;
    }
    // A letter remembered by an older version is taken, on Windows, for the drive found under it
    // first, which it then knows by its key. Elsewhere letters only counted mounts: such an
    // entry names no drive.
    if (!paths::native.windows() || key == letter ||
        std::find(already.begin(), already.end(), letter) == already.end()) {
        return false;
    }
    try {
        records.change_state([&](AppState& state) {
            auto list = mirrored_drives(state);
            std::replace(list.begin(), list.end(), letter, key);
            state["mirrored_drives"] = list;
        });
    } catch (...) {
        logging::log_exception(drives_log(), "cannot save the mirrored drives",
                               std::current_exception());
    }
    return true;
}

void DriveMonitor::Core::offer(const std::string& key, const std::string& letter) {
    const int type = drive_type(letter, drives);
    if (type != DRIVE_REMOVEABLE && type != DRIVE_FIXED) {
        return;
    }
    if (mirrored_before(key, letter)) {
        return;
    }
    const std::string name = drive_name(letter, drives);
    if (decider) {
        const std::string answer = decider->allow_drive(name);
        if (answer == "skip_all") {
            try {
                bool added = false;
                records.change_settings([&](Settings& cfg) {
                    if (!cfg.contains("skip_drives") || !cfg["skip_drives"].is_array()) {
                        cfg["skip_drives"] = nlohmann::ordered_json::array({"C"});
                    }
                    const auto skip = skip_drives(cfg);
                    if (std::find(skip.begin(), skip.end(), key) == skip.end()) {
                        cfg["skip_drives"].push_back(key);
                        added = true;
                    }
                });
                if (added) {
                    drives_log().info("drive {} added to skip list", name);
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
                list.push_back(key);
                state["mirrored_drives"] = list;
            });
        }
    } catch (...) {
        logging::log_exception(drives_log(), "failed to mirror drive " + name,
                               std::current_exception());
        return;
    }
    if (written && !written->empty() && on_synced) {
        on_synced(paths::native.windows()
                      ? fmt::format("Mirrored drive {}\\ ({} crates)", name, written->size())
                      : fmt::format("Mirrored drive {} ({} crates)", name, written->size()));
    }
}

} // namespace tolvane
