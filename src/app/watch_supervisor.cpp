#include "app/watch_supervisor.h"

#include "engine/serato.h"

#include <algorithm>
#include <utility>

namespace tolvane {

namespace {

std::vector<std::string> root_paths(const Settings& cfg) {
    std::vector<std::string> out;
    for (const auto& r : roots(cfg)) {
        out.push_back(r.path);
    }
    return out;
}

} // namespace

WatchSupervisor::WatchSupervisor(WatchSupervisorLinks links) : links_(std::move(links)) {}

WatchSupervisor::~WatchSupervisor() {
    std::unique_ptr<DebouncedHandler> old_handler;
    std::vector<std::unique_ptr<DriveMonitor>> monitors;
    {
        std::lock_guard lock(mutex_);
        stop_watcher(observers_);
        old_handler = std::move(handler_);
        monitors = std::move(retired_monitors_);
        if (drive_monitor_) {
            monitors.push_back(std::move(drive_monitor_));
        }
    }
    old_handler.reset(); // waits for a trigger still running
    for (auto& m : monitors) {
        m->stop();
        m->wait_finished();
    }
}

std::unique_lock<std::mutex> WatchSupervisor::hold() {
    return std::unique_lock(mutex_);
}

void WatchSupervisor::prepare_locked(const Settings& cfg) {
    if (handler_) {
        return;
    }
    // The library is looked up at every change, so a saved Subcrates folder applies at once.
    handler_ = std::make_unique<DebouncedHandler>(
        root_paths(cfg), static_cast<double>(debounce_seconds(cfg)), links_.on_trigger,
        [&records = links_.records] {
            return records.read_settings(
                [](const Settings& live) { return serato_library_folder(serato_subcrates(live)); });
        });
}

void WatchSupervisor::start_locked(const Settings& cfg) {
    if (observers_.empty() && handler_) {
        observers_ = start_watcher(*handler_, links_.observe);
    }
    if (auto_sync(cfg)) {
        start_drive_monitor(cfg);
    } else {
        stop_drive_monitor();
    }
}

void WatchSupervisor::pause_locked() {
    if (handler_) {
        handler_->pause();
    }
    stop_watcher(observers_);
    stop_drive_monitor();
}

void WatchSupervisor::resume_locked() {
    if (handler_) {
        handler_->resume();
    }
}

void WatchSupervisor::shutdown() {
    std::lock_guard lock(mutex_);
    stop_watcher(observers_);
    if (drive_monitor_) {
        drive_monitor_->stop();
    }
}

void WatchSupervisor::start_drive_monitor(const Settings& cfg) {
    std::erase_if(retired_monitors_, [](const auto& m) { return m->finished(); });
    if (drive_monitor_ || !watch_new_drives(cfg)) {
        return;
    }
    drive_monitor_ =
        std::make_unique<DriveMonitor>(links_.records, links_.on_mirrored, links_.decider,
                                       links_.drive_poll_seconds, links_.drives);
    drive_monitor_->start();
}

void WatchSupervisor::stop_drive_monitor() {
    if (drive_monitor_) {
        drive_monitor_->stop();
        // Its thread may still be finishing a poll that uses the records.
        retired_monitors_.push_back(std::move(drive_monitor_));
    }
}

} // namespace tolvane
