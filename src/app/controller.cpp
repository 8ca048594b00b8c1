#include "app/controller.h"

#include "appdata/config.h"
#include "appdata/logging.h"
#include "base/paths.h"
#include "engine/crates.h"
#include "engine/serato.h"
#include "platform/autostart.h"
#include "platform/env.h"
#include "platform/shell.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <utility>

namespace tolvane {

namespace {

// The services a test leaves out are the system's own.
ControllerServices with_system_defaults(ControllerServices services,
                                        std::unique_ptr<platform::ProcessLister>& own_processes) {
    if (!services.processes) {
        own_processes = platform::system_process_lister();
        services.processes = own_processes.get();
    }
    if (!services.drives) {
        services.drives = &platform::system_drives();
    }
    if (!services.observe) {
        services.observe = platform::observe_tree;
    }
    if (!services.shell_open) {
        services.shell_open = platform::shell_open;
    }
    if (!services.autostart_enabled) {
        services.autostart_enabled = platform::autostart_enabled;
    }
    if (!services.set_autostart) {
        services.set_autostart = platform::set_autostart;
    }
    if (!services.exe_path) {
        services.exe_path = platform::self_exe_path;
    }
    return services;
}

} // namespace

Controller::Controller(SharedRecords& records, EventBus* bus, BaseDecider* decider,
                       SyncObserver* observer, ControllerServices services)
    : records_(records), bus_(bus), decider_(decider), progress_(*this, observer), own_processes_(),
      services_(with_system_defaults(std::move(services), own_processes_)),
      scheduler_(
          SyncSchedulerLinks{records, decider, &progress_, [this](Event e) { post(std::move(e)); },
                             [this](const std::string& message) { notify(message); },
                             [this](std::function<void()> body) { in_background(std::move(body)); },
                             [this](const Settings& cfg) { return serato_is_running(cfg); },
                             services_.serato_check_interval,
                             [this](bool waiting) {
                                 update_tray([&](TrayState& t) { t.waiting_for_serato = waiting; });
                             }}),
      watch_(std::make_unique<WatchSupervisor>(WatchSupervisorLinks{
          records, decider, services_.observe, *services_.drives, services_.drive_poll_seconds,
          [this] { on_watcher_trigger(); }, [this](const std::string& message) { notify(message); },
          [this](const std::vector<UnwatchedRoot>& unwatched) {
              post_status("watcher", watcher_status_text(unwatched));
          },
          services_.root_poll_seconds, services_.watch_clock})) {
    if (services_.make_tray) {
        tray_ = services_.make_tray(*this);
    }
    if (!tray_) {
        tray_ = std::make_unique<NoTray>();
    }
}

Controller::~Controller() {
    if (!exiting()) {
        shutdown();
    }
    tray_->finish_commands();
    // The sync worker first, then the background threads: an Exit during a sync waits on one of
    // them for the sync to end and then shuts the watch down, so the watch must outlive it.
    scheduler_.join();
    threads_.wait_all();
    watch_.reset(); // waits for a trigger still running and for the drive monitors
    // Such a trigger may have handed work to a background thread.
    threads_.wait_all();
}

// ---- small helpers ----

void Controller::in_background(std::function<void()> body) {
    threads_.start([body = std::move(body)] {
        try {
            body();
        } catch (...) {
            logging::log_exception(logging::program(), "background task failed",
                                   std::current_exception());
        }
    });
}

void Controller::post(Event event) {
    tray_follows(event);
    if (bus_) {
        bus_->post(std::move(event));
    }
}

void Controller::update_tray(const std::function<void(TrayState&)>& change) {
    std::lock_guard lock(tray_state_mutex_);
    change(tray_state_);
    // Under the lock, so the tray sees the states in the order they were made; it never blocks.
    tray_->show_state(tray_state_);
}

void Controller::tray_follows(const Event& event) {
    if (const auto* plan = std::get_if<PlanReady>(&event)) {
        const int changed = plan->report ? static_cast<int>(plan->report->create.size() +
                                                            plan->report->update.size() +
                                                            plan->report->delete_.size())
                                         : 0;
        update_tray([&](TrayState& t) {
            if (plan->source == "preview") {
                t.pending = changed;
            } else {
                t.pending = 0;
                changed_in_plan_ = changed;
            }
        });
    } else if (const auto* started = std::get_if<SyncStarted>(&event)) {
        update_tray([&](TrayState& t) {
            t.syncing = true;
            t.done = 0;
            t.total = started->total;
        });
    } else if (const auto* finished = std::get_if<SyncFinished>(&event)) {
        const std::string at = fmt::format("{:%H:%M}", fmt::localtime(std::time(nullptr)));
        update_tray([&](TrayState& t) {
            t.syncing = false;
            if (!finished->error.empty()) {
                t.last_sync = at + ", failed";
            } else {
                t.last_sync = at + ", " + std::to_string(changed_in_plan_) +
                              (changed_in_plan_ == 1 ? " crate changed" : " crates changed");
            }
        });
    }
}

void Controller::TrayProgress::on_crate(const std::string& crate_file, const std::string& action,
                                        int tracks, int index, int total,
                                        const std::string& message) {
    if (next_) {
        next_->on_crate(crate_file, action, tracks, index, total, message);
    }
    // The tooltip follows the crates at a bounded rate: showing it for each would cost the UI
    // thread more than the crate costs the sync. The last crate is always shown.
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(owner_.tray_state_mutex_);
    owner_.tray_state_.done = index;
    owner_.tray_state_.total = total;
    if (index < total && now - owner_.progress_shown_ < TRAY_PROGRESS_INTERVAL) {
        return;
    }
    owner_.progress_shown_ = now;
    owner_.tray_->show_state(owner_.tray_state_);
}

void Controller::TrayProgress::on_snapshot(const AppState& state) {
    if (next_) {
        next_->on_snapshot(state);
    }
}

void Controller::TrayProgress::on_own_crate_kept(const std::string& crate_file,
                                                 const std::string& folder) {
    if (next_) {
        next_->on_own_crate_kept(crate_file, folder);
    }
}

void Controller::notify(const std::string& message) {
    tray_->notify(message);
}

bool Controller::exiting() const {
    return scheduler_.exiting();
}

bool Controller::serato_is_running(const Settings& cfg) {
    return serato_running(serato_processes(cfg), *services_.processes);
}

void Controller::post_status(const std::string& kind, const std::string& text) {
    post(StatusChanged{kind, text});
}

// ---- start, watching, pausing ----

void Controller::start() {
    // A compiled program always runs as its own packaged executable.
    logging::program().info("Tolvane starting (frozen=True)");
    {
        // A state written before records were kept per library holds the record of the library
        // configured now: it is marked so (saved with the next save) before the Subcrates folder
        // can be changed in Settings.
        const AppState before = records_.state();
        AppState marked = before;
        if (use_library(marked, serato_subcrates(records_.settings())) &&
            !before.contains("library")) {
            records_.keep_unsaved(before, marked);
        }
    }
    if (tray_->start() && !services_.start_notice.empty()) {
        notify(services_.start_notice);
    }
    {
        auto hold = watch_->hold();
        watch_->prepare_locked(records_.settings());
    }
    if (is_paused()) {
        logging::program().info("starting paused");
        update_tray([](TrayState& t) { t.paused = true; });
        post_status("paused", "");
    } else {
        {
            auto hold = watch_->hold();
            start_watch_locked();
        }
        if (services_.sync_at_start) {
            // Music copied in while the program was closed, or a sync an exit cut short, is
            // caught up with now; with auto_sync off the DJ sees what is pending instead. On a
            // worker: the Serato question may wait for the window.
            in_background([this] {
                if (auto_sync(records_.settings())) {
                    logging::program().info("start-up sync");
                    sync_now();
                } else {
                    logging::program().info("start-up preview (auto-sync is off)");
                    scheduler_.preview();
                }
            });
        }
    }
    logging::program().info("Tolvane running");
}

bool Controller::is_paused() const {
    return records_.read_state([](const AppState& s) { return paused(s); });
}

void Controller::start_watch_locked() {
    // Checked under the lock that pause and shutdown stop things under: whichever comes later
    // wins, so nothing is left watching while paused or after shutdown.
    if (exiting() || is_paused()) {
        return;
    }
    // "Watcher: on" follows from the supervisor's worker once the folders are armed.
    watch_->start_locked(records_.settings());
}

void Controller::settle_watch() {
    watch_->settle();
}

std::string watcher_status_text(const std::vector<UnwatchedRoot>& unwatched) {
    std::string text = "Watcher: on";
    for (std::size_t i = 0; i < unwatched.size(); ++i) {
        const auto& root = unwatched[i];
        text += (i == 0 ? " - not watching " : "; ");
        text += root.path + (root.refusal.empty() ? " (missing)" : " (" + root.refusal + ")");
    }
    return text;
}

void Controller::on_watcher_trigger() {
    if (auto_sync(records_.settings())) {
        logging::program().info("changes detected; auto-sync triggered");
        sync_now();
    } else {
        logging::program().info("changes detected; notifying UI");
        post(ChangesDetected{});
    }
}

void Controller::store_paused(bool value) {
    try {
        records_.set_state_value("paused", value);
    } catch (...) {
        // The flag holds in memory; the next save of the state writes it.
        logging::log_exception(logging::program(), "cannot save the paused state",
                               std::current_exception());
    }
}

// Pause and resume each hold the watch supervisor for their whole change, and post their status
// under it too: called at once from two threads, one runs after the other, and the flag, the
// watching and the last status shown always agree.
void Controller::pause() {
    {
        auto hold = watch_->hold();
        // Cancels every sync of the generation that ends here, wherever it waits.
        scheduler_.pause([this] { store_paused(true); });
        watch_->pause_locked();
        update_tray([](TrayState& t) { t.paused = true; });
        post_status("paused", "");
    }
    notify("Tolvane paused");
    logging::program().info("paused");
}

void Controller::resume() {
    {
        auto hold = watch_->hold();
        scheduler_.resume([this] { store_paused(false); });
        watch_->resume_locked();
        start_watch_locked();
        update_tray([](TrayState& t) { t.paused = false; });
        post_status("resumed", "");
    }
    notify("Tolvane resumed");
    // The window calls this on the UI thread, which must never wait for the Serato question.
    in_background([this] { sync_now(); });
    logging::program().info("resumed");
}

// ---- syncing ----

void Controller::sync_now() {
    scheduler_.sync_now();
}

// ---- window, shell and autostart ----

void Controller::show_window() {
    post(ShowWindow{});
}

void Controller::shell_open_or_notify(const std::string& path, const std::string& what) {
    try {
        services_.shell_open(path);
    } catch (...) {
        const auto failure = std::current_exception();
        logging::log_exception(logging::program(), "cannot open " + what, failure);
        // The path and the system's reason, so the DJ can open it another way.
        std::string reason = "unknown failure";
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            reason = e.what();
        } catch (...) {
        }
        notify("Could not open " + path + ": " + reason);
    }
}

void Controller::open_subcrates() {
    const std::string folder = serato_subcrates(records_.settings());
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(paths::to_fs(folder), ec)) {
        notify("Subcrates folder not found");
        return;
    }
    shell_open_or_notify(folder, "the Subcrates folder");
}

void Controller::open_config() {
    try {
        // Loading writes the defaults when the file is missing; no other save may run meanwhile.
        records_.with_files_locked([] {
            std::error_code ec;
            if (!std::filesystem::exists(paths::to_fs(config_path()), ec)) {
                load_config();
            }
        });
    } catch (...) {
        logging::log_exception(logging::program(), "cannot write the default settings",
                               std::current_exception());
        std::string reason = "unknown failure";
        try {
            throw;
        } catch (const std::exception& e) {
            reason = e.what();
        } catch (...) {
        }
        notify("Could not open " + config_path() + ": " + reason);
        return;
    }
    shell_open_or_notify(config_path(), "config.json");
}

void Controller::open_log() {
    shell_open_or_notify(log_path(), "the log file");
}

bool Controller::autostart_enabled() {
    try {
        return services_.autostart_enabled();
    } catch (...) {
        return false;
    }
}

void Controller::toggle_autostart() {
    const bool was_on = autostart_enabled();
    try {
        services_.set_autostart(!was_on, services_.exe_path());
    } catch (...) {
        logging::log_exception(logging::program(), "cannot change Start with Windows",
                               std::current_exception());
        notify("Could not change Start with Windows");
        return;
    }
    notify(std::string("Start with Windows ") + (was_on ? "disabled" : "enabled"));
}

// ---- shutdown ----

void Controller::shutdown() {
    logging::program().info("shutting down");
    scheduler_.shutdown();
    watch_->shutdown();
    tray_->stop();
}

bool Controller::finishing_sync() const {
    return finishing_sync_;
}

void Controller::request_exit(std::function<void()> end) {
    {
        std::lock_guard lock(exit_mutex_);
        const bool again = std::exchange(exit_requested_, true);
        if (again || !scheduler_.sync_running()) {
            finishing_sync_ = false;
            shutdown();
            end();
            return;
        }
        finishing_sync_ = true;
    }
    logging::program().info("exit during a sync: finishing the crate being written first");
    // No new sync and no more watching; the tray stays, so Exit can be chosen again.
    scheduler_.stop_syncs();
    watch_->shutdown();
    notify("Finishing the sync\u2026");
    post_status("sync", "Finishing the sync\u2026");
    in_background([this, end = std::move(end)] {
        scheduler_.wait_until_idle();
        std::lock_guard lock(exit_mutex_);
        if (!finishing_sync_) {
            return; // a second Exit has ended it already
        }
        finishing_sync_ = false;
        logging::program().info("sync finished; exiting");
        shutdown();
        end();
    });
}

} // namespace tolvane
