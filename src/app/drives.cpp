#include "app/drives.h"

#include "engine/drive_library.h"
#include "engine/serato.h"

#include <fmt/format.h>

#include <algorithm>

namespace tolvane {

namespace {

logging::Logger& drives_log() {
    return logging::get("tolvane.drives");
}

} // namespace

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
