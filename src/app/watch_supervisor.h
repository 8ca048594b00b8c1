#pragma once
// What the desktop watches, started and stopped together: the debounced handler of the music
// folders, one change observer per folder, and the drive monitor.
#include "app/drives.h"
#include "app/shared_records.h"
#include "app/watcher.h"
#include "engine/sync/decider.h"
#include "platform/drives.h"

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
    // and runs the drive monitor while `auto_sync` and `watch_new_drives` are on.
    void start_locked(const Settings& cfg);
    // Drops changes, stops the observers and the drive monitor.
    void pause_locked();
    // Lets changes count again; start_locked observes the folders again.
    void resume_locked();
    // Stops the observers and the drive monitor; takes the lock itself.
    void shutdown();

private:
    void start_drive_monitor();
    void stop_drive_monitor();

    WatchSupervisorLinks links_;
    std::mutex mutex_; // guards everything below
    std::unique_ptr<DebouncedHandler> handler_;
    // Handlers of folders or quiet times saved over, kept until the supervisor goes.
    std::vector<std::unique_ptr<DebouncedHandler>> retired_handlers_;
    Observers observers_;
    std::unique_ptr<DriveMonitor> drive_monitor_;
    // Stopped monitors whose thread may still be finishing a poll.
    std::vector<std::unique_ptr<DriveMonitor>> retired_monitors_;
};

} // namespace tolvane
