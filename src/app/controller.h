#pragma once
// The one object through which the desktop application acts, a facade over its parts: the sync
// scheduler (who writes the crate folder, and when), the watch supervisor (music folders and
// drives), the tray icon, the shell and autostart. It runs every long operation on a background
// thread and reports through the event bus, tray notifications and the log. It never touches
// the window.
#include "app/events.h"
#include "app/ipc.h"
#include "app/shared_records.h"
#include "app/sync_scheduler.h"
#include "app/tray.h"
#include "app/watch_supervisor.h"
#include "app/watcher.h"
#include "base/background.h"
#include "engine/duplicates.h"
#include "engine/restore.h"
#include "engine/snapshots.h"
#include "engine/sync/apply.h"
#include "engine/sync/decider.h"
#include "engine/sync/plan.h"
#include "engine/versions.h"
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
    // How often a music folder that is not there is looked for, by `watch_clock` (none: the
    // steady clock).
    double root_poll_seconds = 3.0;
    TimerClock* watch_clock = nullptr;
    // A start that is not paused catches up with what changed while the program was closed (or
    // what an earlier run left undone): a sync, or with auto_sync off a preview of it.
    bool sync_at_start = true;
    // A notification given once the tray icon is up (what the setup just made, and where the
    // icon is); none when empty.
    std::string start_notice;
};

// How often at most the tray's tooltip follows a sync from crate to crate.
inline constexpr std::chrono::milliseconds TRAY_PROGRESS_INTERVAL{100};

// The watcher's status text: "Watcher: on" when every music folder is watched, with those that
// are not (missing, or refused by the system) named after it.
std::string watcher_status_text(const std::vector<UnwatchedRoot>& unwatched);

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
    // May wait on the caller's thread for the answer to the Serato question (unless one is open
    // already: the request then joins it and returns at once); never call it on the UI thread.
    void sync_now();
    void show_window();
    void open_subcrates();
    void open_config();
    void open_log();
    bool autostart_enabled();
    void toggle_autostart();
    // Callable twice; returns without waiting for workers or waiters.
    void shutdown();
    // Exit from the window or the tray. With no sync running, shuts down and calls `end` at
    // once. During a sync: says "Finishing the sync…", stops the watching and every new sync,
    // and shuts down and calls `end` on a thread of its own once that sync has stopped (after
    // the crate being written) and saved its state. A second call does it all at once.
    void request_exit(std::function<void()> end);
    // True between an exit that waits for a sync and the end of that sync.
    bool finishing_sync() const;
    // Set by shutdown; tray-only operation ends when it sees it.
    bool exiting() const;
    // Waits until the music folders watched are those of the last start, pause, resume or save
    // (they are armed on a worker), and the watcher's status for them is posted.
    void settle_watch();

    // The window's commands besides syncing.
    void preview();
    void apply_preview();
    void clean_rebuild();
    void scan_duplicates(bool deep = false);
    void remove_duplicates(const Removals& removals);
    // The tracks the DJ removed from the program's crates, which no sync puts back; read on the
    // caller's thread.
    std::vector<RemovedTrack> removed_tracks() const;
    // Drops those exclusions on a worker, so the next sync puts the tracks back; the window is
    // told with RemovedTracksChanged.
    void restore_removed_tracks(const std::vector<RemovedTrack>& tracks);
    std::vector<SnapshotEntry> list_versions() const;
    // Every build a restore can put back (engine/versions.h); reads only.
    Versions versions() const;
    void restore(std::optional<std::int64_t> build = std::nullopt);
    // Restores a build of the mirrored drive known by `key`, only while it is attached.
    void restore_drive(const std::string& key, std::int64_t build);
    void save_settings(const nlohmann::ordered_json& changes);
    Settings reload_config();
    // Stores the window's preferences (the settings key "ui") in config.json: on a worker, where
    // of several waiting only the latest is written, or `now` on the caller's thread. Older
    // preferences never replace newer ones.
    void save_ui_preferences(nlohmann::ordered_json ui, bool now = false);

    // What a quiet spell after changes in the music folders does: a sync, or with auto_sync off
    // a note to the window. The watcher calls it.
    void on_watcher_trigger();

    // A one-shot command that a command line asked the running desktop for, carried out here so
    // the tray, the window and the records follow; prints what the command prints in a process
    // of its own and answers its exit status. On the caller's thread, which may wait for an
    // answer in the window: never the UI thread.
    int carry_out(const ChannelRequest& request, CommandOutput& out);

private:
    // Runs `body` on a background thread of its own; a failure that escapes it is logged there
    // instead of ending the program.
    void in_background(std::function<void()> body);
    void post(Event event);
    void notify(const std::string& message);
    void post_status(const std::string& kind, const std::string& text);
    // Sets the paused flag and saves it. A failed save is logged.
    void store_paused(bool value);
    bool serato_is_running(const Settings& cfg);
    // Ignores a window command once shutdown has begun; true when it did.
    bool refused_while_exiting(const char* what);
    // Watches, unless paused or shutting down; with the supervisor held, so it never crosses a
    // pause, a resume or a shutdown.
    void start_watch_locked();
    void shell_open_or_notify(const std::string& path, const std::string& what);

    // Changes the tray's state and shows it, in the order the changes were made.
    void update_tray(const std::function<void(TrayState&)>& change);
    // What the tray shows of the events posted to the window.
    void tray_follows(const Event& event);

    // Passes every crate on to the given observer, and shows the sync's progress in the tray.
    class TrayProgress final : public SyncObserver {
    public:
        TrayProgress(Controller& owner, SyncObserver* next) : owner_(owner), next_(next) {}
        void on_crate(const std::string& crate_file, const std::string& action, int tracks,
                      int index, int total, const std::string& message) override;
        void on_snapshot(const AppState& state) override;
        void on_own_crate_kept(const std::string& crate_file, const std::string& folder) override;

    private:
        Controller& owner_;
        SyncObserver* next_;
    };

    void scan_duplicates_worker(bool deep);
    void remove_duplicates_worker(const Removals& removals);
    void restore_worker(std::optional<std::int64_t> build);
    // A restore on the caller's thread: the Serato question when Serato runs, then the restore in
    // the crate folder's turn; the window and the tray are told how it went.
    struct RestoreRun {
        bool serato_refused = false; // not done: Serato runs and the DJ did not say go on
        RestoreOutcome outcome;
    };
    RestoreRun restore_here(const std::optional<std::string>& build);
    // The same for the drive attached at `letter`, against its own record.
    RestoreRun restore_drive_here(const std::string& letter,
                                  const std::optional<std::string>& build);
    // True when Serato runs and the DJ did not say go on (told in the tray).
    bool serato_stops_restore();
    // --sync-now, or with `clean` --clean, for a command line: the run, its lines and its status.
    int sync_command(bool clean, CommandOutput& out);

    SharedRecords& records_;
    EventBus* const bus_;
    BaseDecider* const decider_;
    TrayProgress progress_;
    std::mutex ui_prefs_mutex_;
    // Guarded by ui_prefs_mutex_: the latest preferences waiting for the worker, with their
    // serial; whether the worker runs; the last serial given and the last written.
    std::optional<std::pair<std::uint64_t, nlohmann::ordered_json>> ui_prefs_waiting_;
    bool ui_prefs_saving_ = false;
    std::uint64_t ui_prefs_serial_ = 0;
    std::uint64_t ui_prefs_written_ = 0;
    std::mutex exit_mutex_;
    bool exit_requested_ = false; // guarded by exit_mutex_
    std::atomic<bool> finishing_sync_{false};
    std::mutex tray_state_mutex_;
    TrayState tray_state_;    // guarded by tray_state_mutex_
    int changed_in_plan_ = 0; // crates the running sync's plan changes; guarded likewise
    // When the tray last showed a sync's progress; guarded likewise.
    std::chrono::steady_clock::time_point progress_shown_{};
    // Before the services, which may point at it.
    std::unique_ptr<platform::ProcessLister> own_processes_;
    ControllerServices services_;
    std::unique_ptr<Tray> tray_;
    SyncScheduler scheduler_;
    // Gone before the threads are waited for: its trigger and drive monitor use the rest.
    std::unique_ptr<WatchSupervisor> watch_;
    BackgroundThreads threads_; // last: the first to go, waiting for what still uses the rest
};

} // namespace tolvane
