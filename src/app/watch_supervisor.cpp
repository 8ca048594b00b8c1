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

WatchSupervisor::WatchSupervisor(WatchSupervisorLinks links) : links_(std::move(links)) {
    root_watch_ = std::make_unique<RootWatch>(
        links_.observe,
        [this](std::uint64_t request, const std::vector<UnwatchedRoot>& unwatched) {
            watch_status(request, unwatched);
        },
        links_.root_poll_seconds, links_.clock ? *links_.clock : real_clock());
}

WatchSupervisor::~WatchSupervisor() {
    {
        std::lock_guard lock(mutex_);
        watching_ = false;
    }
    // Stops every observer; its worker may be waiting for the supervisor to tell a status.
    root_watch_.reset();
    std::vector<std::unique_ptr<DebouncedHandler>> old_handlers;
    std::vector<std::unique_ptr<DriveMonitor>> monitors;
    {
        std::lock_guard lock(mutex_);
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
    if (watching_) {
        watch_request_ = root_watch_->watch(handler_.get());
    }
}

void WatchSupervisor::start_locked(const Settings& cfg) {
    prepare_locked(cfg);
    watching_ = true;
    watch_request_ = root_watch_->watch(handler_.get());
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
    watching_ = false;
    watch_request_ = root_watch_->watch(nullptr);
    stop_drive_monitor();
}

void WatchSupervisor::resume_locked() {
    if (handler_) {
        handler_->resume();
    }
}

void WatchSupervisor::shutdown() {
    std::lock_guard lock(mutex_);
    watching_ = false;
    watch_request_ = root_watch_->watch(nullptr);
    if (drive_monitor_) {
        drive_monitor_->stop();
    }
}

void WatchSupervisor::settle() {
    root_watch_->settle();
}

void WatchSupervisor::watch_status(std::uint64_t request,
                                   const std::vector<UnwatchedRoot>& unwatched) {
    std::lock_guard lock(mutex_);
    // A status of watching given up since would come after the pause's own.
    if (watching_ && request == watch_request_ && links_.on_watch_status) {
        links_.on_watch_status(unwatched);
    }
}

void WatchSupervisor::start_drive_monitor() {
    std::erase_if(retired_monitors_, [](const auto& m) { return m->finished(); });
    if (drive_monitor_) {
        return;
    }
    drive_monitor_ =
        std::make_unique<DriveMonitor>(links_.records, links_.on_mirrored, links_.decider,
                                       links_.drive_poll_seconds, links_.drives, links_.observe);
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
