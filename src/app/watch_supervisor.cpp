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
    std::vector<std::unique_ptr<DebouncedHandler>> old_handlers;
    std::vector<std::unique_ptr<DriveMonitor>> monitors;
    {
        std::lock_guard lock(mutex_);
        stop_watcher(observers_);
        old_handlers = std::move(retired_handlers_);
        old_handlers.push_back(std::move(handler_));
        monitors = std::move(retired_monitors_);
        if (drive_monitor_) {
            monitors.push_back(std::move(drive_monitor_));
        }
    }
    old_handlers.clear(); // waits for a trigger still running
    for (auto& m : monitors) {
        m->stop();
        m->wait_finished();
    }
}

std::unique_lock<std::mutex> WatchSupervisor::hold() {
    return std::unique_lock(mutex_);
}

void WatchSupervisor::prepare_locked(const Settings& cfg) {
    if (handler_ && handler_->roots == root_paths(cfg) &&
        handler_->debounce_seconds == static_cast<double>(debounce_seconds(cfg))) {
        return;
    }
    // Saved music folders or quiet time: the folders are watched anew, with changes not yet
    // counted down dropped as a pause drops them (the sync that follows a save covers them).
    stop_watcher(observers_);
    const bool was_paused = handler_ && handler_->is_paused();
    if (handler_) {
        // Its trigger may be running and waiting for an answer that only the caller's thread can
        // show: the handler is silenced now and goes with the supervisor.
        handler_->pause();
        retired_handlers_.push_back(std::move(handler_));
    }
    // The library is looked up at every change, so a saved Subcrates folder applies at once.
    handler_ = std::make_unique<DebouncedHandler>(
        root_paths(cfg), static_cast<double>(debounce_seconds(cfg)), links_.on_trigger,
        [&records = links_.records] {
            return records.read_settings(
                [](const Settings& live) { return serato_library_folder(serato_subcrates(live)); });
        });
    if (was_paused) {
        handler_->pause();
    }
}

void WatchSupervisor::start_locked(const Settings& cfg) {
    prepare_locked(cfg);
    if (observers_.empty()) {
        observers_ = start_watcher(*handler_, links_.observe);
    }
    if (auto_sync(cfg) && watch_new_drives(cfg)) {
        start_drive_monitor();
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

void WatchSupervisor::start_drive_monitor() {
    std::erase_if(retired_monitors_, [](const auto& m) { return m->finished(); });
    if (drive_monitor_) {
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
