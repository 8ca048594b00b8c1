#pragma once
// What the desktop watches, started and stopped together: the debounced handler of the music
// folders, one change observer per folder, and the drive monitor.
#include "app/drives.h"
#include "app/shared_records.h"
#include "app/watcher.h"
#include "engine/sync/decider.h"
#include "platform/drives.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolvane {

// What the supervisor reaches of the program around it.
struct WatchSupervisorLinks {
    SharedRecords& records;
    BaseDecider* decider = nullptr; // asks whether to mirror a new drive
    ObserverFactory observe;
    platform::DriveSource& drives;
    double drive_poll_seconds = 8.0;
    std::function<void()> on_trigger;                    // the folders were quiet after a change
    std::function<void(const std::string&)> on_mirrored; // a drive was mirrored
    // What is watched now that the folders are armed, and whenever a folder goes or comes back;
    // called with the supervisor held, never after a pause or a shutdown has begun.
    std::function<void(const std::vector<UnwatchedRoot>&)> on_watch_status;
    // How often a music folder that is not there is looked for, counted by `clock` (none: the
    // steady clock).
    double root_poll_seconds = 3.0;
    TimerClock* clock = nullptr;
};

class WatchSupervisor {
public:
    explicit WatchSupervisor(WatchSupervisorLinks links);
    // Waits for a trigger still running and for every drive monitor's thread.
    ~WatchSupervisor();
    WatchSupervisor(const WatchSupervisor&) = delete;
    WatchSupervisor& operator=(const WatchSupervisor&) = delete;

    // Its lock. A pause or resume holds it for the whole change, so that the paused flag, the
    // watching and the status shown always change together; the calls below need it held.
    std::unique_lock<std::mutex> hold();
    // Makes the handler of the configured music folders and quiet time, anew when either
    // changed since (the folders' observers then start again with start_locked).
    void prepare_locked(const Settings& cfg);
    // Watches the configured folders with the configured quiet time (anew when either changed),
    // and runs the drive monitor while `auto_sync` and `watch_new_drives` are on. The folders
    // are armed on the supervisor's worker: this returns at once.
    void start_locked(const Settings& cfg);
    // Drops changes at once; the observers stop on the worker. Stops the drive monitor.
    void pause_locked();
    // Lets changes count again; start_locked observes the folders again.
    void resume_locked();
    // Stops the observers (on the worker) and the drive monitor; takes the lock itself.
    void shutdown();
    // Waits until the folders watched are those of the last start, pause or shutdown, and what
    // is watched has been told. Not with the supervisor held.
    void settle();

private:
    void start_drive_monitor();
    void stop_drive_monitor();

    void watch_status(std::uint64_t request, const std::vector<UnwatchedRoot>& unwatched);

    WatchSupervisorLinks links_;
    std::mutex mutex_; // guards everything below but the root watch, which guards itself
    std::unique_ptr<DebouncedHandler> handler_;
    // Handlers of folders or quiet times saved over, kept until the supervisor goes.
    std::vector<std::unique_ptr<DebouncedHandler>> retired_handlers_;
    bool watching_ = false;
    std::uint64_t watch_request_ = 0; // the root watch's request that stands
    std::unique_ptr<DriveMonitor> drive_monitor_;
    // Stopped monitors whose thread may still be finishing a poll.
    std::vector<std::unique_ptr<DriveMonitor>> retired_monitors_;
    // Last: its worker, which calls back into the supervisor, is the first to go.
    std::unique_ptr<RootWatch> root_watch_;
};

} // namespace tolvane
