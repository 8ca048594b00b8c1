#pragma once
// The one object through which the desktop application acts: it holds the shared settings and
// state, owns the tray icon, the watcher and the drive monitor, runs every long operation on a
// background thread and reports through the event bus, tray notifications and the log. It never
// touches the window.
#include "app/drives.h"
#include "app/events.h"
#include "app/shared_records.h"
#include "app/tray.h"
#include "app/watcher.h"
#include "base/background.h"
#include "engine/duplicates.h"
#include "engine/snapshots.h"
#include "engine/sync/apply.h"
#include "engine/sync/decider.h"
#include "engine/sync/plan.h"
#include "platform/drives.h"
#include "platform/processes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

class Controller;

// Makes the tray icon of a controller; its menu calls back into that controller.
using TrayFactory = std::function<std::unique_ptr<Tray>(Controller&)>;

// The operating-system services the controller reaches; each defaults to the real one, and
// tests put fakes in their place.
struct ControllerServices {
    TrayFactory make_tray;                        // none: no tray icon
    platform::ProcessLister* processes = nullptr; // none: the system's process list
    platform::DriveSource* drives = nullptr;      // none: the system's drives
    ObserverFactory observe;                      // none: the system's change notifier
    std::function<void(const std::string&)> shell_open;
    std::function<bool()> autostart_enabled;
    std::function<void(bool, const std::string&)> set_autostart;
    std::function<std::string()> exe_path;
    // How long a sync queued behind Serato waits between two checks.
    std::chrono::milliseconds serato_check_interval = std::chrono::seconds(5);
    // How often the drive monitor looks for new drives.
    double drive_poll_seconds = 8.0;
};

class Controller {
public:
    // Starts nothing. The records, bus, decider and observer must outlive the controller.
    explicit Controller(SharedRecords& records, EventBus* bus = nullptr,
                        BaseDecider* decider = nullptr, SyncObserver* observer = nullptr,
                        ControllerServices services = {});
    // Shuts down when that has not happened, then waits for the threads it started. The
    // application itself ends with std::_Exit and never waits here.
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    void start();
    bool is_paused() const;
    void pause();
    void resume();
    // May wait on the caller's thread for the answer to the Serato question; never call it on
    // the UI thread.
    void sync_now();
    void show_window();
    void open_subcrates();
    void open_config();
    void open_log();
    bool autostart_enabled();
    void toggle_autostart();
    // Callable twice; returns without waiting for workers or waiters.
    void shutdown();
    // Set by shutdown; tray-only operation ends when it sees it.
    bool exiting() const;

    // The window's commands besides syncing.
    void preview();
    void apply_preview();
    void clean_rebuild();
    void scan_duplicates(bool deep = false);
    void remove_duplicates(const Removals& removals);
    std::vector<SnapshotEntry> list_versions() const;
    void restore(std::optional<std::int64_t> build = std::nullopt);
    void save_settings(const nlohmann::ordered_json& changes);
    Settings reload_config();

    // The watcher's trigger and the inner steps, public for the tray and for tests.
    void on_watcher_trigger();
    void start_watch_only();
    void post_status(const std::string& kind, const std::string& text);
    // Queues a sync of the given pause generation until Serato has closed; one waiter serves
    // every queued request.
    void queue_wait(std::uint64_t generation);
    void wait_for_serato();
    // `unreadable`: the folders a given plan could not read (a fresh plan finds its own).
    void sync_flow(std::shared_ptr<const CratePlan> plan, bool clean,
                   std::vector<UnreadableFolder> unreadable = {});

private:
    // A plain sync request (sync_now, a waiter): it belongs to the pause generation it was made
    // in, and a pause cancels it wherever it waits.
    struct PlainSync {
        std::uint64_t generation = 0;
        bool serato_accepted = false;  // the user answered "sync anyway"
        std::uint64_t turn_serial = 0; // of the crate folder's turn, when Serato was looked at
    };

    // The turn at the crate folder. Its serial moves whenever the turn is taken or given back, so
    // a request can tell whether anything held it since the request was checked.
    class CrateFolderTurn {
    public:
        void lock() {
            mutex_.lock();
            ++serial_;
        }
        void unlock() {
            ++serial_;
            mutex_.unlock();
        }
        std::uint64_t serial() const { return serial_; }

    private:
        std::mutex mutex_;
        std::atomic<std::uint64_t> serial_{0}; // changed only with mutex_ held
    };
    enum class SeratoCheck { clear, accepted, stopped };

    // Runs `body` on a background thread of its own; a failure that escapes it is logged there
    // instead of ending the program.
    void in_background(std::function<void()> body);
    void post(Event event);
    void notify(const std::string& message);
    // Sets the paused flag and saves it; with lock_ held. A failed save is logged.
    void store_paused(bool value);
    // After a failure: what a worker changed in its copy of the state stays in memory (a
    // snapshot taken, crates written) for the next save to write.
    void keep_unsaved(const AppState& before, const AppState& after) noexcept;
    bool serato_is_running(const Settings& cfg);
    std::uint64_t pause_generation() const;
    // True while no pause has come since `generation` began.
    bool still_current(std::uint64_t generation) const;
    // When Serato runs: asks (or queues without a decider). Stopped when the sync must not write
    // now: cancelled, queued, or paused while the question was open.
    SeratoCheck check_serato(std::uint64_t generation);
    // Ignores a window command once shutdown has begun; true when it did.
    bool refused_while_exiting(const char* what);
    // A preview's apply or a clean rebuild: waits for its turn at the crate folder.
    void run_sync_request(std::shared_ptr<const CratePlan> plan, bool clean,
                          std::vector<UnreadableFolder> unreadable = {});
    // Waits for its turn, or merges into a plain request that already waits; when its turn
    // comes, looks again at the pause and at Serato before it writes.
    void run_plain_sync(PlainSync request);
    // All three with watch_mutex_ held, so they never cross a pause, a resume or a shutdown.
    void start_watch_locked();
    void start_drive_monitor(const Settings& cfg);
    void stop_drive_monitor();
    void shell_open_or_notify(const std::string& path, const std::string& what);

    void preview_worker();
    void scan_duplicates_worker(bool deep);
    void remove_duplicates_worker(const Removals& removals);
    void restore_worker(std::optional<std::int64_t> build);

    SharedRecords& records;
    EventBus* const bus;
    BaseDecider* const decider;
    SyncObserver* const observer;
    ControllerServices services_;
    std::unique_ptr<platform::ProcessLister> own_processes_;

    // Guards pending_, exiting_, the waiter and the pause generation, and the change and save of
    // the paused flag; never held while asking, checking for Serato or syncing. Taken after
    // watch_mutex_ where both are held.
    mutable std::mutex lock_;
    std::condition_variable exit_signal_; // wakes the Serato waiter on shutdown
    bool pending_ = false;
    bool exiting_ = false;
    bool waiter_running_ = false;
    std::uint64_t pause_generation_ = 0; // counts the pauses

    std::unique_ptr<Tray> tray;

    // Guards the handler, the observers and the drive monitor; pause and resume hold it for the
    // whole change, so the paused flag and the watching always change together.
    std::mutex watch_mutex_;
    std::unique_ptr<DebouncedHandler> handler;
    Observers observers;
    std::unique_ptr<DriveMonitor> drive_monitor;
    // Stopped monitors whose thread may still be finishing a poll.
    std::vector<std::unique_ptr<DriveMonitor>> retired_monitors_;

    mutable std::mutex plan_mutex_;
    std::shared_ptr<const CratePlan> pending_plan_;
    std::vector<UnreadableFolder> pending_unreadable_; // what the pending plan could not read

    // Whatever changes the crate folder (a sync flow, a restore, a duplicate removal) holds this
    // for the whole change, so two never interleave.
    CrateFolderTurn crate_folder_turn_;
    std::mutex waiting_mutex_;
    std::optional<PlainSync> plain_sync_waiting_; // a plain sync request waits for its turn

    BackgroundThreads threads_; // last: the first to go, waiting for what still uses the rest
};

} // namespace tolvane
