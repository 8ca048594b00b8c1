#include "app/controller.h"

#include "appdata/config.h"
#include "appdata/logging.h"
#include "base/paths.h"
#include "engine/crates.h"
#include "engine/serato.h"
#include "engine/sync/run.h"
#include "platform/autostart.h"
#include "platform/env.h"
#include "platform/shell.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <utility>

namespace tolvane {

namespace {

logging::Logger& controller_log() {
    return logging::get("tolvane");
}

std::vector<std::string> root_paths(const Settings& cfg) {
    std::vector<std::string> out;
    for (const auto& r : roots(cfg)) {
        out.push_back(r.path);
    }
    return out;
}

} // namespace

Controller::Controller(SharedRecords& records_, EventBus* bus_, BaseDecider* decider_,
                       SyncObserver* observer_, ControllerServices services)
    : records(records_), bus(bus_), decider(decider_), observer(observer_),
      services_(std::move(services)) {
    if (!services_.processes) {
        own_processes_ = platform::system_process_lister();
        services_.processes = own_processes_.get();
    }
    if (!services_.drives) {
        services_.drives = &platform::system_drives();
    }
    if (!services_.observe) {
        services_.observe = platform::observe_tree;
    }
    if (!services_.shell_open) {
        services_.shell_open = platform::shell_open;
    }
    if (!services_.autostart_enabled) {
        services_.autostart_enabled = platform::autostart_enabled;
    }
    if (!services_.set_autostart) {
        services_.set_autostart = platform::set_autostart;
    }
    if (!services_.exe_path) {
        services_.exe_path = platform::self_exe_path;
    }
    if (services_.make_tray) {
        tray = services_.make_tray(*this);
    }
    if (!tray) {
        tray = std::make_unique<NoTray>();
    }
}

Controller::~Controller() {
    if (!exiting()) {
        shutdown();
    }
    std::unique_ptr<DebouncedHandler> old_handler;
    std::vector<std::unique_ptr<DriveMonitor>> monitors;
    {
        std::lock_guard lock(watch_mutex_);
        old_handler = std::move(handler);
        monitors = std::move(retired_monitors_);
        if (drive_monitor) {
            monitors.push_back(std::move(drive_monitor));
        }
    }
    old_handler.reset(); // waits for a trigger still running
    for (auto& m : monitors) {
        m->stop();
        m->wait_finished();
    }
    threads_.wait_all();
}

// ---- small helpers ----

void Controller::in_background(std::function<void()> body) {
    threads_.start([body = std::move(body)] {
        try {
            body();
        } catch (...) {
            logging::log_exception(controller_log(), "background task failed",
                                   std::current_exception());
        }
    });
}

void Controller::post(Event event) {
    if (bus) {
        bus->post(std::move(event));
    }
}

void Controller::notify(const std::string& message) {
    tray->notify(message);
}

bool Controller::exiting() const {
    std::lock_guard lock(lock_);
    return exiting_;
}

bool Controller::serato_is_running(const Settings& cfg) {
    return serato_running(serato_processes(cfg), *services_.processes);
}

void Controller::keep_unsaved(const AppState& before, const AppState& after) noexcept {
    try {
        records.merge_state(before, after, false);
    } catch (...) {
    }
}

void Controller::post_status(const std::string& kind, const std::string& text) {
    post(StatusChanged{kind, text});
}

// ---- start, watching, pausing ----

void Controller::start() {
    // A compiled program always runs as its own packaged executable.
    controller_log().info("Tolvane starting (frozen=True)");
    tray->start();
    const Settings cfg = records.settings();
    {
        std::lock_guard lock(watch_mutex_);
        if (!handler) {
            // The library is looked up at every change, so a saved Subcrates folder applies at
            // once.
            handler = std::make_unique<DebouncedHandler>(
                root_paths(cfg), static_cast<double>(debounce_seconds(cfg)),
                [this] { on_watcher_trigger(); },
                [this] {
                    return records.read_settings([](const Settings& live) {
                        return serato_library_folder(serato_subcrates(live));
                    });
                });
        }
    }
    if (is_paused()) {
        controller_log().info("starting paused");
        post_status("paused", "");
    } else {
        start_watch_only();
    }
    controller_log().info("Tolvane running");
}

bool Controller::is_paused() const {
    return records.read_state([](const AppState& s) { return paused(s); });
}

void Controller::start_watch_only() {
    std::lock_guard lock(watch_mutex_);
    start_watch_locked();
}

void Controller::start_watch_locked() {
    // Checked under the lock that pause and shutdown stop things under: whichever comes later
    // wins, so nothing is left watching while paused or after shutdown.
    if (exiting() || is_paused()) {
        return;
    }
    const Settings cfg = records.settings();
    if (observers.empty() && handler) {
        observers = start_watcher(*handler, services_.observe);
    }
    if (auto_sync(cfg)) {
        start_drive_monitor(cfg);
    } else {
        stop_drive_monitor();
    }
    post_status("watcher", "Watcher: on");
}

void Controller::start_drive_monitor(const Settings& cfg) {
    std::erase_if(retired_monitors_, [](const auto& m) { return m->finished(); });
    if (drive_monitor || !watch_new_drives(cfg)) {
        return;
    }
    drive_monitor = std::make_unique<DriveMonitor>(
        records, [this](const std::string& message) { notify(message); }, decider,
        services_.drive_poll_seconds, *services_.drives);
    drive_monitor->start();
}

void Controller::stop_drive_monitor() {
    if (drive_monitor) {
        drive_monitor->stop();
        // Its thread may still be finishing a poll that uses this controller.
        retired_monitors_.push_back(std::move(drive_monitor));
    }
}

void Controller::on_watcher_trigger() {
    if (auto_sync(records.settings())) {
        controller_log().info("changes detected; auto-sync triggered");
        sync_now();
    } else {
        controller_log().info("changes detected; notifying UI");
        post(ChangesDetected{});
    }
}

void Controller::store_paused(bool value) {
    try {
        records.set_state_value("paused", value);
    } catch (...) {
        // The flag holds in memory; the next save of the state writes it.
        logging::log_exception(controller_log(), "cannot save the paused state",
                               std::current_exception());
    }
}

// Pause and resume each hold the watch lock for their whole change, and post their status under
// it too: called at once from two threads, one runs after the other, and the flag, the watching
// and the last status shown always agree.
void Controller::pause() {
    {
        std::lock_guard watch(watch_mutex_);
        {
            std::lock_guard lock(lock_);
            // Cancels every sync of the generation that ends here, wherever it waits.
            pending_ = false;
            ++pause_generation_;
            store_paused(true);
        }
        if (handler) {
            handler->pause();
        }
        stop_watcher(observers);
        stop_drive_monitor();
        post_status("paused", "");
    }
    notify("Tolvane paused");
    controller_log().info("paused");
}

void Controller::resume() {
    {
        std::lock_guard watch(watch_mutex_);
        {
            std::lock_guard lock(lock_);
            store_paused(false);
        }
        if (handler) {
            handler->resume();
        }
        start_watch_locked();
        post_status("resumed", "");
    }
    notify("Tolvane resumed");
    // The window calls this on the UI thread, which must never wait for the Serato question.
    in_background([this] { sync_now(); });
    controller_log().info("resumed");
}

// ---- syncing ----

std::uint64_t Controller::pause_generation() const {
    std::lock_guard lock(lock_);
    return pause_generation_;
}

bool Controller::still_current(std::uint64_t generation) const {
    std::lock_guard lock(lock_);
    return generation == pause_generation_ && !is_paused();
}

void Controller::sync_now() {
    if (is_paused()) {
        controller_log().info("sync requested while paused; ignoring");
        return;
    }
    if (exiting()) {
        controller_log().info("sync requested while shutting down; ignoring");
        return;
    }
    // A pause from here on cancels this request; whatever takes the turn from here on makes it
    // look at Serato again.
    PlainSync request{pause_generation(), false, crate_folder_turn_.serial()};
    switch (check_serato(request.generation)) {
    case SeratoCheck::stopped:
        return;
    case SeratoCheck::accepted:
        request.serato_accepted = true;
        break;
    case SeratoCheck::clear:
        break;
    }
    in_background([this, request] { run_plain_sync(request); });
}

Controller::SeratoCheck Controller::check_serato(std::uint64_t generation) {
    if (!serato_is_running(records.settings())) {
        return SeratoCheck::clear;
    }
    if (!decider) {
        queue_wait(generation);
        return SeratoCheck::stopped;
    }
    const std::string answer = decider->serato_running();
    if (!still_current(generation)) {
        controller_log().info("answer to the Serato question ignored: paused while it was open");
        return SeratoCheck::stopped;
    }
    if (answer == "cancel") {
        controller_log().info("sync cancelled by user");
        return SeratoCheck::stopped;
    }
    if (answer == "wait") {
        queue_wait(generation);
        return SeratoCheck::stopped;
    }
    return SeratoCheck::accepted;
}

void Controller::queue_wait(std::uint64_t generation) {
    bool start_waiter = false;
    {
        std::lock_guard lock(lock_);
        if (generation != pause_generation_ || is_paused()) {
            controller_log().info("sync dropped: paused while it waited");
            return;
        }
        pending_ = true;
        start_waiter = !waiter_running_;
        waiter_running_ = true;
    }
    controller_log().info("Serato is running; sync queued until it closes");
    if (start_waiter) {
        in_background([this] { wait_for_serato(); });
    }
}

void Controller::wait_for_serato() {
    std::unique_lock lock(lock_);
    while (!exiting_) {
        lock.unlock();
        const std::uint64_t turn_serial = crate_folder_turn_.serial();
        const bool running = serato_is_running(records.settings());
        lock.lock();
        if (!running) {
            // Ends the waiting here, under the lock a new request is queued under: a request
            // after this point starts a waiter of its own.
            waiter_running_ = false;
            const bool was_pending = std::exchange(pending_, false);
            const PlainSync request{pause_generation_, false, turn_serial};
            lock.unlock();
            if (was_pending) {
                controller_log().info("Serato closed; applying queued sync");
                run_plain_sync(request);
            }
            return;
        }
        exit_signal_.wait_for(lock, services_.serato_check_interval, [this] { return exiting_; });
    }
    waiter_running_ = false;
}

void Controller::run_sync_request(std::shared_ptr<const CratePlan> plan, bool clean,
                                  std::vector<UnreadableFolder> unreadable) {
    std::lock_guard turn(crate_folder_turn_);
    sync_flow(std::move(plan), clean, std::move(unreadable));
}

void Controller::run_plain_sync(PlainSync request) {
    // A plain request builds its plan when its turn comes, so one waiting request already covers
    // every change made before it runs; it takes on the newest generation merged into it.
    {
        std::lock_guard lock(waiting_mutex_);
        if (plain_sync_waiting_) {
            PlainSync& waiting = *plain_sync_waiting_;
            if (request.generation > waiting.generation) {
                waiting = request;
            } else if (request.generation == waiting.generation) {
                // The latest look at Serato stands for all of them.
                waiting.serato_accepted = waiting.serato_accepted || request.serato_accepted;
                waiting.turn_serial = std::max(waiting.turn_serial, request.turn_serial);
            }
            controller_log().info("sync already waiting to run; request merged into it");
            return;
        }
        plain_sync_waiting_ = request;
    }
    std::lock_guard turn(crate_folder_turn_);
    {
        std::lock_guard lock(waiting_mutex_);
        request = *plain_sync_waiting_;
        plain_sync_waiting_.reset();
    }
    // Taken by nobody else since Serato was looked at (the serial moved once, by this taking):
    // that look still holds.
    const bool held_since_check = crate_folder_turn_.serial() != request.turn_serial + 1;
    // What the request was checked against may have changed while it waited: the pause and
    // Serato are looked at again now that it starts writing.
    if (!still_current(request.generation)) {
        controller_log().info("sync dropped: paused while it waited");
        return;
    }
    if (held_since_check && !request.serato_accepted &&
        check_serato(request.generation) == SeratoCheck::stopped) {
        return;
    }
    sync_flow(nullptr, false);
}

void Controller::sync_flow(std::shared_ptr<const CratePlan> plan, bool clean,
                           std::vector<UnreadableFolder> unreadable) {
    // One consistent view of the settings for the whole run; the state is worked on as a copy
    // whose changed keys go back into the shared record.
    const Settings cfg = records.settings();
    const AppState before = records.state();
    AppState state = before;
    SyncRequest request;
    request.plan = std::move(plan);
    request.plan_unreadable = std::move(unreadable);
    request.clean = clean;
    request.decider = decider;
    request.observer = observer;
    request.save = [&](const AppState& now) { records.merge_state(before, now, true); };
    request.before_writing = [&](const SyncOutcome& planned) {
        for (const auto& folder : planned.missing_roots) {
            notify("Music folder not found: " + folder + " - its crates are kept until it is back");
        }
        for (const auto& folder : planned.unreadable_folders) {
            notify("Music folder cannot be read: " + folder.path + " (" + folder.reason +
                   ") - its crates are kept");
        }
        post(PlanReady{planned.plan, planned.report,
                       std::make_shared<const Warnings>(planned.warnings),
                       clean ? "clean" : "sync"});
        post(SyncStarted{static_cast<int>(planned.plan->size())});
        return true;
    };
    try {
        const SyncOutcome outcome = run_sync(cfg, state, request);
        if (outcome.state_not_saved) {
            throw std::runtime_error("the state could not be saved: " + *outcome.state_not_saved);
        }
        {
            std::lock_guard lock(plan_mutex_);
            pending_plan_.reset();
            pending_unreadable_.clear();
        }
        // Crates that could not be written or deleted, and music that could not be read, make
        // the run a failure, never "done".
        if (const auto failed = outcome.failures.size(); failed > 0) {
            const std::string count = std::to_string(failed) + (failed == 1 ? " crate" : " crates");
            post(SyncFinished{"", count + " could not be written or deleted"});
            notify("Tolvane sync failed for " + count + " - see the log");
            return;
        }
        if (const auto unread = outcome.unreadable_folders.size(); unread > 0) {
            const std::string count =
                std::to_string(unread) + (unread == 1 ? " music folder" : " music folders");
            post(SyncFinished{"", count + " could not be read"});
            notify("Tolvane sync incomplete: " + count + " could not be read - see the log");
            return;
        }
        const PlanReport& report = *outcome.report;
        post(SyncFinished{outcome.snapshot.value_or(""), ""});
        if (!report.create.empty() || !report.update.empty() || !report.delete_.empty()) {
            notify(fmt::format("Tolvane sync done: {} created, {} updated, {} deleted",
                               report.create.size(), report.update.size(), report.delete_.size()));
        } else if (outcome.snapshot) {
            notify("Tolvane backed up and cleaned crates");
        }
    } catch (...) {
        const auto failure = std::current_exception();
        keep_unsaved(before, state);
        logging::log_exception(controller_log(), "sync failed", failure);
        notify("Tolvane sync failed");
        post(SyncFinished{"", "sync failed"});
    }
}

// ---- window, shell and autostart ----

void Controller::show_window() {
    post(ShowWindow{});
}

void Controller::shell_open_or_notify(const std::string& path, const std::string& what) {
    try {
        services_.shell_open(path);
    } catch (...) {
        logging::log_exception(controller_log(), "cannot open " + what, std::current_exception());
        notify("Could not open " + what);
    }
}

void Controller::open_subcrates() {
    const std::string folder = serato_subcrates(records.settings());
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
        records.with_files_locked([] {
            std::error_code ec;
            if (!std::filesystem::exists(paths::to_fs(config_path()), ec)) {
                load_config();
            }
        });
    } catch (...) {
        logging::log_exception(controller_log(), "cannot write the default settings",
                               std::current_exception());
        notify("Could not open config.json");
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
        logging::log_exception(controller_log(), "cannot change Start with Windows",
                               std::current_exception());
        notify("Could not change Start with Windows");
        return;
    }
    notify(std::string("Start with Windows ") + (was_on ? "disabled" : "enabled"));
}

// ---- shutdown ----

void Controller::shutdown() {
    controller_log().info("shutting down");
    {
        std::lock_guard lock(lock_);
        exiting_ = true;
        pending_ = false;
    }
    exit_signal_.notify_all();
    {
        std::lock_guard lock(watch_mutex_);
        stop_watcher(observers);
        if (drive_monitor) {
            drive_monitor->stop();
        }
    }
    tray->stop();
}

} // namespace tolvane
