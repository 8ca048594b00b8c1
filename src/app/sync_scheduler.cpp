#include "app/sync_scheduler.h"

#include "app/decisions.h"
#include "appdata/logging.h"
#include "engine/sync/own_crates.h"
#include "engine/sync/run.h"
#include "platform/resources.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <future>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace tolvane {

namespace {

logging::Logger& scheduler_log() {
    return logging::get("tolvane");
}

// What a failure says of itself.
std::string message_of(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

// What a failure says of itself, for the status bar and the notification; its trace is in the
// log.
std::string failure_text(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        if (*e.what() != '\0') {
            return e.what();
        }
    } catch (...) {
    }
    return "see the Log tab";
}

// "3 crates updated: House, Techno, Disco": the crates a sync changed, up to three by name.
std::string changed_crates_line(const PlanReport& report) {
    std::vector<std::string> names;
    for (const auto& [file, tracks] : report.create) {
        names.push_back(file);
    }
    for (const auto& [file, tracks] : report.update) {
        names.push_back(file);
    }
    names.insert(names.end(), report.delete_.begin(), report.delete_.end());
    constexpr std::size_t named = 3;
    std::string line = std::to_string(names.size()) +
                       (names.size() == 1 ? " crate updated: " : " crates updated: ");
    for (std::size_t i = 0; i < names.size() && i < named; ++i) {
        std::string name = names[i].substr(0, names[i].size() - std::string_view(".crate").size());
        for (auto at = name.find("%%"); at != std::string::npos; at = name.find("%%", at + 3)) {
            name.replace(at, 2, " / ");
        }
        line += (i ? ", " : "") + name;
    }
    if (names.size() > named) {
        line += fmt::format(" and {} more", names.size() - named);
    }
    return line;
}

} // namespace

SyncScheduler::SyncScheduler(SyncSchedulerLinks links)
    : links_(std::move(links)),
      // The walk's and the plan's memory is free once a sync and what it holds are gone.
      worker_("tolvane", "sync task failed", [] { platform::release_free_memory(); }) {}

void SyncScheduler::on_worker(std::function<void()> job) {
    if (!worker_.post(std::move(job))) {
        scheduler_log().info("sync dropped: Tolvane is exiting");
    }
}

bool SyncScheduler::is_paused() const {
    return links_.records.read_state([](const AppState& s) { return paused(s); });
}

bool SyncScheduler::exiting() const {
    std::lock_guard lock(lock_);
    return exiting_;
}

void SyncScheduler::pause(const std::function<void()>& store) {
    {
        std::lock_guard lock(lock_);
        pending_ = false;
        pending_window_.reset();
        ++pause_generation_;
        store();
        withdraw_locked(open_question_, Withdrawal::paused);
    }
    waiting(false); // what waited was dropped
}

void SyncScheduler::waiting(bool now) {
    if (links_.waiting_for_serato) {
        links_.waiting_for_serato(now);
    }
}

void SyncScheduler::resume(const std::function<void()>& store) {
    std::lock_guard lock(lock_);
    store();
}

void SyncScheduler::shutdown() {
    {
        std::lock_guard lock(lock_);
        exiting_ = true;
        pending_ = false;
        pending_window_.reset();
        withdraw_locked(open_question_, Withdrawal::shutting_down);
    }
    exit_signal_.notify_all();
    worker_.close();
}

void SyncScheduler::join() {
    shutdown();
    worker_.join();
}

void SyncScheduler::stop_syncs() {
    stop_syncs_ = true;
    shutdown();
}

bool SyncScheduler::sync_running() const {
    std::lock_guard lock(lock_);
    return syncs_running_ > 0;
}

void SyncScheduler::wait_until_idle() {
    std::unique_lock lock(lock_);
    idle_.wait(lock, [this] { return syncs_running_ == 0; });
}

void SyncScheduler::with_crate_folder(const std::function<void()>& work) {
    std::lock_guard turn(crate_folder_turn_);
    work();
}

std::uint64_t SyncScheduler::pause_generation() const {
    std::lock_guard lock(lock_);
    return pause_generation_;
}

bool SyncScheduler::still_current(std::uint64_t generation) const {
    std::lock_guard lock(lock_);
    return generation == pause_generation_ && !is_paused();
}

bool SyncScheduler::still_wanted(const Writer& writer) const {
    if (!writer.from_window) {
        return still_current(writer.generation);
    }
    std::lock_guard lock(lock_);
    return writer.generation == pause_generation_;
}

void SyncScheduler::sync_now() {
    if (is_paused()) {
        scheduler_log().info("sync requested while paused; ignoring");
        return;
    }
    if (exiting()) {
        scheduler_log().info("sync requested while shutting down; ignoring");
        return;
    }
    // A pause from here on cancels this request; whatever takes the turn from here on makes it
    // look at Serato again.
    PlainSync request{pause_generation(), false, crate_folder_turn_.serial()};
    const SeratoCheck check = check_serato(Writer{false, false, request.generation});
    if (check == SeratoCheck::stopped) {
        return;
    }
    request.serato_accepted = check == SeratoCheck::accepted;
    queue_plain_sync(request);
}

SyncScheduler::SeratoCheck SyncScheduler::check_serato(const Writer& writer, SeratoAnswer* seen) {
    if (!links_.serato_running(links_.records.settings())) {
        return SeratoCheck::clear;
    }
    SeratoAnswer ignored;
    SeratoAnswer& told = seen ? *seen : ignored;
    if (!links_.decider) {
        told = SeratoAnswer::wait;
        queue_wait(writer);
        return SeratoCheck::stopped;
    }
    const SeratoAnswer answer = ask_or_join(!writer.from_window);
    told = answer;
    if (answer == SeratoAnswer::joined || answer == SeratoAnswer::withdrawn) {
        return SeratoCheck::stopped;
    }
    if (!still_wanted(writer)) {
        told = SeratoAnswer::withdrawn;
        scheduler_log().info("answer to the Serato question ignored: paused while it was open");
        return SeratoCheck::stopped;
    }
    switch (answer) {
    case SeratoAnswer::not_running:
        return SeratoCheck::clear;
    case SeratoAnswer::sync:
        return SeratoCheck::accepted;
    case SeratoAnswer::wait:
        queue_wait(writer);
        return SeratoCheck::stopped;
    default:
        scheduler_log().info(writer.clean ? "clean rebuild cancelled by user"
                                          : "sync cancelled by user");
        return SeratoCheck::stopped;
    }
}

SeratoAnswer SyncScheduler::ask_serato() {
    return ask_or_join(false);
}

namespace {

SeratoAnswer answer_of(const std::string& key) {
    if (key == "sync") {
        return SeratoAnswer::sync;
    }
    if (key == "cancel") {
        return SeratoAnswer::cancel;
    }
    return SeratoAnswer::wait; // the default
}

} // namespace

SeratoAnswer SyncScheduler::ask_or_join(bool plain) {
    const auto outcome = [](const SeratoQuestion& q) {
        if (q.answer) {
            return *q.answer;
        }
        return *q.withdrawn == Withdrawal::serato_closed ? SeratoAnswer::not_running
                                                         : SeratoAnswer::withdrawn;
    };
    std::unique_lock lock(lock_);
    while (open_question_) {
        const auto open = open_question_;
        if (!open->withdrawn) {
            if (plain) {
                // It builds its plan when it runs, so the sync the open question lets through (or
                // queues) covers this request too: nothing to wait for here.
                open->plain_joined = true;
                scheduler_log().info("Serato question already open; sync request joins it");
                return SeratoAnswer::joined;
            }
            scheduler_log().info("Serato question already open; waiting for its answer");
            question_changed_.wait(lock, [&] { return open->answer || open->withdrawn; });
            return outcome(*open);
        }
        // Taken back, its asker not back yet: a question of its own once it is.
        question_changed_.wait(lock, [&] { return open_question_ != open; });
    }
    if (exiting_) {
        // No window may be left to answer it.
        scheduler_log().info("Serato question not asked: shutting down");
        return SeratoAnswer::withdrawn;
    }
    const auto question = std::make_shared<SeratoQuestion>();
    question->generation = pause_generation_;
    open_question_ = question;
    lock.unlock();
    links_.in_background([this, question] { watch_question(question); });
    const std::string key = links_.decider->serato_running();
    lock.lock();
    question->asker_back = true;
    if (!question->withdrawn) {
        question->answer = answer_of(key);
    }
    open_question_.reset();
    question_changed_.notify_all();
    const SeratoAnswer answer = outcome(*question);
    // A plain asker's own sync covers the plain syncs that joined it.
    const bool serve_joined = question->plain_joined && !plain;
    lock.unlock();
    if (serve_joined) {
        answer_joined_plain(answer, question->generation);
    }
    return answer;
}

void SyncScheduler::answer_joined_plain(SeratoAnswer answer, std::uint64_t generation) {
    switch (answer) {
    case SeratoAnswer::sync:
    case SeratoAnswer::not_running: {
        queue_plain_sync(
            PlainSync{generation, answer == SeratoAnswer::sync, crate_folder_turn_.serial()});
        break;
    }
    case SeratoAnswer::wait:
        queue_wait(Writer{false, false, generation});
        break;
    case SeratoAnswer::cancel:
        scheduler_log().info("sync cancelled by user");
        break;
    default:
        break;
    }
}

void SyncScheduler::watch_question(const std::shared_ptr<SeratoQuestion>& question) {
    std::unique_lock lock(lock_);
    while (!question->asker_back) {
        question_changed_.wait_for(lock, links_.serato_check_interval,
                                   [&] { return question->asker_back; });
        if (question->asker_back) {
            break;
        }
        if (question->withdrawn) {
            // Taken back before the question had reached the window: take it back again.
            if (links_.decider) {
                // Called with the scheduler's lock held: it never blocks.
                links_.decider->withdraw_serato_question();
            }
            continue;
        }
        lock.unlock();
        const bool running = links_.serato_running(links_.records.settings());
        lock.lock();
        if (!running) {
            withdraw_locked(question, Withdrawal::serato_closed);
        }
    }
}

void SyncScheduler::withdraw_locked(const std::shared_ptr<SeratoQuestion>& question,
                                    Withdrawal why) {
    if (!question || question->withdrawn || question->asker_back) {
        return;
    }
    question->withdrawn = why;
    question_changed_.notify_all();
    scheduler_log().info("Serato question withdrawn: {}",
                         why == Withdrawal::serato_closed ? "Serato closed"
                         : why == Withdrawal::paused      ? "paused"
                                                          : "shutting down");
    if (links_.decider) {
        // Called with the scheduler's lock held: it never blocks.
        links_.decider->withdraw_serato_question();
    }
}

void SyncScheduler::queue_wait(const Writer& writer) {
    bool start_waiter = false;
    {
        std::lock_guard lock(lock_);
        if (writer.generation != pause_generation_ || (!writer.from_window && is_paused())) {
            scheduler_log().info("sync dropped: paused while it waited");
            return;
        }
        if (writer.from_window) {
            pending_window_ = pending_window_.value_or(false) || writer.clean;
        } else {
            pending_ = true;
        }
        start_waiter = !waiter_running_;
        waiter_running_ = true;
    }
    scheduler_log().info(writer.clean ? "Serato is running; clean rebuild queued until it closes"
                                      : "Serato is running; sync queued until it closes");
    waiting(true);
    if (start_waiter) {
        links_.in_background([this] { wait_for_serato(); });
    }
}

void SyncScheduler::wait_for_serato() {
    std::unique_lock lock(lock_);
    while (!exiting_) {
        lock.unlock();
        const std::uint64_t turn_serial = crate_folder_turn_.serial();
        const bool running = links_.serato_running(links_.records.settings());
        lock.lock();
        if (!running) {
            // Ends the waiting here, under the lock a new request is queued under: a request
            // after this point starts a waiter of its own.
            waiter_running_ = false;
            const bool was_pending = std::exchange(pending_, false);
            const std::optional<bool> window = std::exchange(pending_window_, std::nullopt);
            const std::uint64_t generation = pause_generation_;
            lock.unlock();
            waiting(false);
            if (window) {
                // A window write builds its plan afresh now; it covers a queued plain sync.
                scheduler_log().info(*window ? "Serato closed; running queued clean rebuild"
                                             : "Serato closed; applying queued sync");
                queue_window_write(
                    WindowWrite{nullptr, {}, *window, generation, false, turn_serial, {}});
            } else if (was_pending) {
                scheduler_log().info("Serato closed; applying queued sync");
                queue_plain_sync(PlainSync{generation, false, turn_serial});
            }
            return;
        }
        exit_signal_.wait_for(lock, links_.serato_check_interval, [this] { return exiting_; });
    }
    waiter_running_ = false;
}

void SyncScheduler::window_write(WindowWrite write) {
    write.turn_serial = crate_folder_turn_.serial();
    const SeratoCheck check = check_serato(Writer{true, write.clean, write.generation});
    if (check == SeratoCheck::stopped) {
        return;
    }
    write.serato_accepted = check == SeratoCheck::accepted;
    queue_window_write(std::move(write));
}

void SyncScheduler::queue_window_write(WindowWrite write) {
    on_worker(
        [this, write = std::move(write)]() mutable { window_write_at_turn(std::move(write)); });
}

void SyncScheduler::window_write_at_turn(WindowWrite write) {
    std::lock_guard turn(crate_folder_turn_);
    const bool held_since_check = crate_folder_turn_.serial() != write.turn_serial + 1;
    if (held_since_check && !write.serato_accepted &&
        check_serato(Writer{true, write.clean, write.generation}) == SeratoCheck::stopped) {
        return;
    }
    sync_flow(std::move(write.plan), write.clean, std::move(write.unreadable),
              std::move(write.folder_links));
}

void SyncScheduler::queue_plain_sync(PlainSync request) {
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
            scheduler_log().info("sync already waiting to run; request merged into it");
            return;
        }
        plain_sync_waiting_ = request;
    }
    if (!worker_.post([this] { plain_sync_at_turn(); })) {
        std::lock_guard lock(waiting_mutex_);
        plain_sync_waiting_.reset();
        scheduler_log().info("sync dropped: Tolvane is exiting");
    }
}

void SyncScheduler::plain_sync_at_turn() {
    std::lock_guard turn(crate_folder_turn_);
    PlainSync request;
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
        scheduler_log().info("sync dropped: paused while it waited");
        return;
    }
    if (held_since_check && !request.serato_accepted &&
        check_serato(Writer{false, false, request.generation}) == SeratoCheck::stopped) {
        return;
    }
    sync_flow(nullptr, false);
}

void SyncScheduler::sync_flow(std::shared_ptr<const CratePlan> plan, bool clean,
                              std::vector<UnreadableFolder> unreadable,
                              std::vector<std::string> folder_links, CommandHooks* hooks) {
    // Counted while it runs, so an exit can wait for it.
    {
        std::lock_guard lock(lock_);
        if (stop_syncs_) {
            scheduler_log().info("sync dropped: Tolvane is exiting");
            if (hooks) {
                hooks->dropped = true;
            }
            return;
        }
        ++syncs_running_;
    }
    struct Running {
        SyncScheduler& scheduler;
        ~Running() {
            {
                std::lock_guard lock(scheduler.lock_);
                --scheduler.syncs_running_;
            }
            scheduler.idle_.notify_all();
        }
    } running{*this};
    // One consistent view of the settings for the whole run; the state is worked on as a copy
    // whose changed keys go back into the shared record. Once the run holds the library's lock it
    // works from the state as the file holds it then.
    const Settings cfg = links_.records.settings();
    AppState before = links_.records.state();
    AppState state = before;
    SyncRequest request;
    request.plan = std::move(plan);
    request.plan_unreadable = std::move(unreadable);
    request.plan_folder_links = std::move(folder_links);
    request.clean = clean;
    request.decider = links_.decider;
    request.observer = links_.observer;
    request.save = [&](const AppState& now) { links_.records.merge_state(before, now, true); };
    request.reload = [&] {
        before = links_.records.current_state();
        return before;
    };
    // An exit lets the crate being written finish, then the run stops and saves what it did.
    request.stop = [this] { return stop_syncs_.load(); };
    // What the DJ is told of the folders the plan could not see goes into the one notification
    // of the run, beside its result.
    std::vector<std::string> notes;
    const auto tell = [&](const std::string& result) {
        std::string message = result;
        for (const auto& note : notes) {
            message += (message.empty() ? "" : "\n") + note;
        }
        if (!message.empty()) {
            links_.notify(message);
        }
    };
    request.before_writing = [&](const SyncOutcome& planned) {
        for (const auto& folder : planned.missing_roots) {
            notes.push_back("Music folder not found: " + folder +
                            " - its crates are kept until it is back");
        }
        for (const auto& folder : planned.unreadable_folders) {
            notes.push_back("Music folder cannot be read: " + folder.path + " (" + folder.reason +
                            ") - its crates are kept");
        }
        if (stop_syncs_) {
            return false; // nothing written yet: nothing to finish
        }
        links_.post(PlanReady{planned.plan, planned.report,
                              std::make_shared<const Warnings>(planned.warnings),
                              clean ? "clean" : "sync"});
        links_.post(SyncStarted{static_cast<int>(planned.plan->size())});
        if (hooks && hooks->planned) {
            hooks->planned(planned);
        }
        return true;
    };
    try {
        const SyncOutcome outcome = run_sync(cfg, state, request);
        if (hooks) {
            hooks->outcome = outcome;
        }
        notify_own_crates_kept(outcome.own_kept);
        if (outcome.state_not_saved) {
            throw std::runtime_error("the state could not be saved: " + *outcome.state_not_saved);
        }
        // A run that changed nothing saves nothing; what an earlier failed save left in memory
        // is written now.
        links_.records.save_state_if_unsaved();
        if (stop_syncs_) {
            // Stopped for the exit (or before it wrote anything): the next start does the rest.
            scheduler_log().info("sync ended early: Tolvane is exiting");
            links_.post(SyncFinished{"", "stopped: Tolvane is exiting"});
            return;
        }
        {
            std::lock_guard lock(plan_mutex_);
            pending_plan_.reset();
            pending_unreadable_.clear();
            pending_folder_links_.clear();
        }
        // Crates that could not be written or deleted, and music that could not be read, make
        // the run a failure, never "done". One crate is named with the system's message; more
        // are counted, their names and messages being in the log.
        if (const auto failed = outcome.failures.size(); failed == 1) {
            const auto& [crate, message] = outcome.failures.front();
            links_.post(SyncFinished{"", crate + ": " + message});
            tell("Tolvane sync failed: " + crate + ": " + message);
            return;
        } else if (failed > 1) {
            links_.post(SyncFinished{"", std::to_string(failed) +
                                             " crates could not be written or deleted - see the "
                                             "Log tab"});
            tell("Tolvane sync failed for " + std::to_string(failed) + " crates - see the Log tab");
            return;
        }
        if (const auto unread = outcome.unreadable_folders.size(); unread > 0) {
            const std::string count =
                std::to_string(unread) + (unread == 1 ? " music folder" : " music folders");
            links_.post(SyncFinished{"", count + " could not be read"});
            tell("Tolvane sync incomplete: " + count + " could not be read - see the log");
            return;
        }
        const PlanReport& report = *outcome.report;
        links_.post(SyncFinished{outcome.snapshot.value_or(""), ""});
        if (!report.create.empty() || !report.update.empty() || !report.delete_.empty()) {
            tell(fmt::format("Tolvane sync done: {} created, {} updated, {} deleted\n{}",
                             report.create.size(), report.update.size(), report.delete_.size(),
                             changed_crates_line(report)));
        } else if (outcome.snapshot) {
            tell("Tolvane backed up and cleaned crates");
        } else {
            tell("");
        }
    } catch (...) {
        const auto failure = std::current_exception();
        links_.records.keep_unsaved(before, state);
        logging::log_exception(scheduler_log(), "sync failed", failure);
        const std::string what = failure_text(failure);
        tell("Tolvane sync failed: " + what);
        links_.post(SyncFinished{"", what});
        if (hooks) {
            hooks->failure = message_of(failure);
            // After the run, what can fail is saving the state: the crates are written.
            if (hooks->outcome && !hooks->outcome->state_not_saved) {
                hooks->outcome->state_not_saved = hooks->failure;
            }
        }
    }
}

void SyncScheduler::notify_own_crates_kept(
    const std::vector<std::pair<std::string, std::string>>& kept) {
    if (kept.size() == 1) {
        links_.notify(own_crate_kept(kept.front().first, kept.front().second));
    } else if (kept.size() > 1) {
        links_.notify(fmt::format("Kept {} of your own crates (not made by Tolvane); the music "
                                  "folders of those names are not synced - see the log",
                                  kept.size()));
    }
}

std::optional<SyncOutcome> SyncScheduler::preview(bool clean, std::string* failure) {
    const Settings cfg = links_.records.settings();
    AppState state = links_.records.state();
    Warnings warnings;
    SyncOutcome outcome;
    try {
        // Answers every question without asking and notes what it would have done; nothing is
        // written and the rename map stays as it was.
        PreviewDecider preview_decider(warnings);
        SyncRequest request;
        request.decider = &preview_decider;
        request.remember_renames = false;
        request.report_only = true;
        request.clean = clean;
        request.warnings = &warnings;
        outcome = run_sync(cfg, state, request);
    } catch (...) {
        logging::log_exception(scheduler_log(), "preview failed", std::current_exception());
        if (failure) {
            *failure = message_of(std::current_exception());
        }
        return std::nullopt;
    }
    if (clean) {
        // Apply now would write this plan without the clean rebuild its report describes.
        return outcome;
    }
    {
        std::lock_guard lock(plan_mutex_);
        pending_plan_ = outcome.plan;
        pending_unreadable_ = outcome.unreadable_folders;
        pending_folder_links_ = outcome.folder_links;
    }
    links_.post(PlanReady{outcome.plan, outcome.report,
                          std::make_shared<const Warnings>(outcome.warnings), "preview"});
    return outcome;
}

void SyncScheduler::apply_preview() {
    WindowWrite write;
    {
        std::lock_guard lock(plan_mutex_);
        write.plan = pending_plan_;
        write.unreadable = pending_unreadable_;
        write.folder_links = pending_folder_links_;
    }
    if (!write.plan || write.plan->empty()) {
        scheduler_log().info("apply preview: no pending plan");
        return;
    }
    write.generation = pause_generation();
    links_.in_background([this, write] { window_write(write); });
}

void SyncScheduler::clean_rebuild() {
    WindowWrite write;
    write.clean = true;
    write.generation = pause_generation();
    links_.in_background([this, write] { window_write(write); });
}

CommandSyncResult
SyncScheduler::command_sync(bool clean, const std::function<void(const SyncOutcome&)>& planned) {
    using End = CommandSyncResult::End;
    CommandSyncResult result;
    if (exiting()) {
        scheduler_log().info("sync requested while shutting down; ignoring");
        return result;
    }
    // Written like a window write: a pause from here on drops it only while it is at the Serato
    // question.
    const Writer writer{true, clean, pause_generation()};
    const auto stopped_by = [](SeratoAnswer answer) {
        return answer == SeratoAnswer::wait     ? End::queued_behind_serato
               : answer == SeratoAnswer::cancel ? End::cancelled
                                                : End::dropped;
    };
    std::uint64_t turn_serial = crate_folder_turn_.serial();
    SeratoAnswer seen = SeratoAnswer::not_running;
    SeratoCheck check = check_serato(writer, &seen);
    if (check == SeratoCheck::stopped) {
        result.end = stopped_by(seen);
        return result;
    }
    // The run itself on the worker, like every sync.
    auto done = std::make_shared<std::promise<CommandSyncResult>>();
    auto answer = done->get_future();
    auto at_turn = [this, writer, turn_serial, check, seen, stopped_by, clean, planned]() mutable {
        CommandSyncResult ran;
        std::lock_guard turn(crate_folder_turn_);
        // Whatever held the crate folder since Serato was looked at may have taken its time.
        if (crate_folder_turn_.serial() != turn_serial + 1 && check != SeratoCheck::accepted) {
            check = check_serato(writer, &seen);
            if (check == SeratoCheck::stopped) {
                ran.end = stopped_by(seen);
                return ran;
            }
        }
        CommandHooks hooks{planned, std::nullopt, ""};
        sync_flow(nullptr, clean, {}, {}, &hooks);
        if (hooks.dropped) {
            ran.end = End::dropped;
        } else if (hooks.outcome) {
            ran.end = End::synced;
            ran.outcome = std::move(*hooks.outcome);
        } else {
            ran.end = End::failed;
            ran.failure = hooks.failure;
        }
        return ran;
    };
    if (!worker_.post([done, at_turn]() mutable {
            try {
                done->set_value(at_turn());
            } catch (...) {
                done->set_exception(std::current_exception());
            }
        })) {
        scheduler_log().info("sync dropped: Tolvane is exiting");
        return result;
    }
    return answer.get();
}

} // namespace tolvane
