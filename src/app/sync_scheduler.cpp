#include "app/sync_scheduler.h"

#include "app/decisions.h"
#include "appdata/logging.h"
#include "engine/sync/own_crates.h"
#include "engine/sync/run.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tolvane {

namespace {

logging::Logger& scheduler_log() {
    return logging::get("tolvane");
}

} // namespace

SyncScheduler::SyncScheduler(SyncSchedulerLinks links) : links_(std::move(links)) {}

bool SyncScheduler::is_paused() const {
    return links_.records.read_state([](const AppState& s) { return paused(s); });
}

bool SyncScheduler::exiting() const {
    std::lock_guard lock(lock_);
    return exiting_;
}

void SyncScheduler::pause(const std::function<void()>& store) {
    std::lock_guard lock(lock_);
    pending_ = false;
    pending_window_.reset();
    ++pause_generation_;
    store();
    withdraw_locked(open_question_, Withdrawal::paused);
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
    links_.in_background([this, request] { run_plain_sync(request); });
}

SyncScheduler::SeratoCheck SyncScheduler::check_serato(const Writer& writer) {
    if (!links_.serato_running(links_.records.settings())) {
        return SeratoCheck::clear;
    }
    if (!links_.decider) {
        queue_wait(writer);
        return SeratoCheck::stopped;
    }
    const SeratoAnswer answer = ask_or_join(!writer.from_window);
    if (answer == SeratoAnswer::joined || answer == SeratoAnswer::withdrawn) {
        return SeratoCheck::stopped;
    }
    if (!still_wanted(writer)) {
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
        const PlainSync request{generation, answer == SeratoAnswer::sync,
                                crate_folder_turn_.serial()};
        links_.in_background([this, request] { run_plain_sync(request); });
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
            if (window) {
                // A window write builds its plan afresh now; it covers a queued plain sync.
                scheduler_log().info(*window ? "Serato closed; running queued clean rebuild"
                                             : "Serato closed; applying queued sync");
                window_write_at_turn(
                    WindowWrite{nullptr, {}, *window, generation, false, turn_serial});
            } else if (was_pending) {
                scheduler_log().info("Serato closed; applying queued sync");
                run_plain_sync(PlainSync{generation, false, turn_serial});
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
    window_write_at_turn(std::move(write));
}

void SyncScheduler::window_write_at_turn(WindowWrite write) {
    std::lock_guard turn(crate_folder_turn_);
    const bool held_since_check = crate_folder_turn_.serial() != write.turn_serial + 1;
    if (held_since_check && !write.serato_accepted &&
        check_serato(Writer{true, write.clean, write.generation}) == SeratoCheck::stopped) {
        return;
    }
    sync_flow(std::move(write.plan), write.clean, std::move(write.unreadable));
}

void SyncScheduler::run_plain_sync(PlainSync request) {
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
                              std::vector<UnreadableFolder> unreadable) {
    // One consistent view of the settings for the whole run; the state is worked on as a copy
    // whose changed keys go back into the shared record. Once the run holds the library's lock it
    // works from the state as the file holds it then.
    const Settings cfg = links_.records.settings();
    AppState before = links_.records.state();
    AppState state = before;
    SyncRequest request;
    request.plan = std::move(plan);
    request.plan_unreadable = std::move(unreadable);
    request.clean = clean;
    request.decider = links_.decider;
    request.observer = links_.observer;
    request.save = [&](const AppState& now) { links_.records.merge_state(before, now, true); };
    request.reload = [&] {
        before = links_.records.current_state();
        return before;
    };
    request.before_writing = [&](const SyncOutcome& planned) {
        for (const auto& folder : planned.missing_roots) {
            links_.notify("Music folder not found: " + folder +
                          " - its crates are kept until it is back");
        }
        for (const auto& folder : planned.unreadable_folders) {
            links_.notify("Music folder cannot be read: " + folder.path + " (" + folder.reason +
                          ") - its crates are kept");
        }
        links_.post(PlanReady{planned.plan, planned.report,
                              std::make_shared<const Warnings>(planned.warnings),
                              clean ? "clean" : "sync"});
        links_.post(SyncStarted{static_cast<int>(planned.plan->size())});
        return true;
    };
    try {
        const SyncOutcome outcome = run_sync(cfg, state, request);
        notify_own_crates_kept(outcome.own_kept);
        if (outcome.state_not_saved) {
            throw std::runtime_error("the state could not be saved: " + *outcome.state_not_saved);
        }
        // A run that changed nothing saves nothing; what an earlier failed save left in memory
        // is written now.
        links_.records.save_state_if_unsaved();
        {
            std::lock_guard lock(plan_mutex_);
            pending_plan_.reset();
            pending_unreadable_.clear();
        }
        // Crates that could not be written or deleted, and music that could not be read, make
        // the run a failure, never "done".
        if (const auto failed = outcome.failures.size(); failed > 0) {
            const std::string count = std::to_string(failed) + (failed == 1 ? " crate" : " crates");
            links_.post(SyncFinished{"", count + " could not be written or deleted"});
            links_.notify("Tolvane sync failed for " + count + " - see the log");
            return;
        }
        if (const auto unread = outcome.unreadable_folders.size(); unread > 0) {
            const std::string count =
                std::to_string(unread) + (unread == 1 ? " music folder" : " music folders");
            links_.post(SyncFinished{"", count + " could not be read"});
            links_.notify("Tolvane sync incomplete: " + count + " could not be read - see the log");
            return;
        }
        const PlanReport& report = *outcome.report;
        links_.post(SyncFinished{outcome.snapshot.value_or(""), ""});
        if (!report.create.empty() || !report.update.empty() || !report.delete_.empty()) {
            links_.notify(fmt::format("Tolvane sync done: {} created, {} updated, {} deleted",
                                      report.create.size(), report.update.size(),
                                      report.delete_.size()));
        } else if (outcome.snapshot) {
            links_.notify("Tolvane backed up and cleaned crates");
        }
    } catch (...) {
        const auto failure = std::current_exception();
        links_.records.keep_unsaved(before, state);
        logging::log_exception(scheduler_log(), "sync failed", failure);
        links_.notify("Tolvane sync failed");
        links_.post(SyncFinished{"", "sync failed"});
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

void SyncScheduler::preview() {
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
        request.warnings = &warnings;
        outcome = run_sync(cfg, state, request);
    } catch (...) {
        logging::log_exception(scheduler_log(), "preview failed", std::current_exception());
        return;
    }
    {
        std::lock_guard lock(plan_mutex_);
        pending_plan_ = outcome.plan;
        pending_unreadable_ = outcome.unreadable_folders;
    }
    links_.post(PlanReady{outcome.plan, outcome.report,
                          std::make_shared<const Warnings>(outcome.warnings), "preview"});
}

void SyncScheduler::apply_preview() {
    WindowWrite write;
    {
        std::lock_guard lock(plan_mutex_);
        write.plan = pending_plan_;
        write.unreadable = pending_unreadable_;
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

} // namespace tolvane
