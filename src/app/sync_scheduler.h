#pragma once
// When the desktop writes the crate folder, and who goes first: one change at a time (a sync, a
// restore, a duplicate removal), plain sync requests merged while one waits for its turn, one
// Serato question at a time that every write asks first, syncs queued behind a running Serato
// until it closes, and every request of a pause generation cancelled by a pause, wherever it
// waits. Every sync runs on the scheduler's one sync worker, which hands the memory of each sync
// back to the system once it is done.
#include "app/events.h"
#include "app/job_thread.h"
#include "app/shared_records.h"
#include "engine/sync/apply.h"
#include "engine/sync/decider.h"
#include "engine/sync/plan.h"
#include "engine/sync/run.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvane {

// What the scheduler reaches of the program around it.
struct SyncSchedulerLinks {
    SharedRecords& records;
    BaseDecider* decider = nullptr;   // none: Serato queues the sync, questions take defaults
    SyncObserver* observer = nullptr; // told of every crate
    std::function<void(Event)> post;
    std::function<void(const std::string&)> notify;
    // Runs work on a background thread that the owner waits for when it goes away.
    std::function<void(std::function<void()>)> in_background;
    std::function<bool(const Settings&)> serato_running;
    // How long a sync queued behind Serato, or an open Serato question, waits between two checks.
    std::chrono::milliseconds serato_check_interval{5000};
    // Told when a write starts and stops waiting for Serato to close.
    std::function<void(bool)> waiting_for_serato;
};

// How the Serato question ended for one who needed it.
enum class SeratoAnswer {
    not_running, // Serato closed while the question was open
    sync,        // "sync anyway"
    wait,        // "wait until Serato closes", also the default on a time-out
    cancel,
    withdrawn, // paused or shutting down while it was open
    joined,    // a plain sync joined the open question, whose answer decides for it
};

// How a sync that a command line asked the desktop for ended.
struct CommandSyncResult {
    enum class End {
        synced,               // it ran: `outcome` says how it went
        failed,               // it failed before writing anything: `failure` says why
        queued_behind_serato, // the DJ chose to wait: it runs once Serato has closed
        cancelled,            // the DJ cancelled it at the Serato question
        dropped,              // paused or shutting down while it waited
    };
    End end = End::dropped;
    SyncOutcome outcome;
    std::string failure;
};

class SyncScheduler {
public:
    explicit SyncScheduler(SyncSchedulerLinks links);
    SyncScheduler(const SyncScheduler&) = delete;
    SyncScheduler& operator=(const SyncScheduler&) = delete;

    // A plain sync: looks at Serato on the caller's thread (the question may wait for an answer,
    // so never on the UI thread; when one is open already the request joins it and returns at
    // once), then runs on the sync worker when its turn comes. Ignored while paused or shutting
    // down.
    void sync_now();
    // Builds a plan without writing and keeps it for apply_preview; on the caller's thread. The
    // report of a clean rebuild (`clean`) is only answered: it is neither kept nor shown. Answers
    // the outcome, or nothing after a failure, which `failure` is told.
    std::optional<SyncOutcome> preview(bool clean = false, std::string* failure = nullptr);
    // A sync, or with `clean` a clean rebuild, that a command line asked for: the caller's thread
    // looks at Serato and waits while it runs on the sync worker. It runs as a write from the
    // window does (paused too), after the Serato question when Serato runs; `planned` is told the
    // plan and report (on the worker) before anything is written.
    CommandSyncResult command_sync(bool clean,
                                   const std::function<void(const SyncOutcome&)>& planned);
    // Applies the plan kept by the last preview on the sync worker (logged when there is none),
    // after the Serato question (in the background) when Serato runs.
    void apply_preview();
    // Snapshot, delete every crate, rebuild; on the sync worker, after the Serato question (in
    // the background) when Serato runs.
    void clean_rebuild();
    // Asks the Serato question through the decider, which must be set, or waits for the answer
    // to the one already open: at most one is open at a time. Never on the UI thread.
    SeratoAnswer ask_serato();
    // Runs `work` with the crate folder to itself: no sync, restore or removal runs meanwhile.
    void with_crate_folder(const std::function<void()>& work);

    // Ends the current pause generation (every request of it is dropped wherever it waits, and
    // the open Serato question is withdrawn) and stores the paused flag with `store`, in one step
    // that no request can see half-done.
    void pause(const std::function<void()>& store);
    // Stores the cleared paused flag the same way.
    void resume(const std::function<void()>& store);
    // Stops the Serato waiter, withdraws the open Serato question and refuses new work (the sync
    // worker takes no more); returns at once.
    void shutdown();
    // Shuts down, then waits until the sync worker has done what it was given and ended. The
    // owner calls it before anything the syncs use goes away; the destructor does too.
    void join();
    bool exiting() const;
    // Shuts down, and a sync that runs stops once the crate being written is done (its state is
    // saved); no sync starts after it.
    void stop_syncs();
    // True while a sync, apply or clean rebuild runs.
    bool sync_running() const;
    // Waits until no sync runs.
    void wait_until_idle();

private:
    // A plain sync request: it belongs to the pause generation it was made in.
    struct PlainSync {
        std::uint64_t generation = 0;
        bool serato_accepted = false;  // the user answered "sync anyway"
        std::uint64_t turn_serial = 0; // of the crate folder's turn, when Serato was looked at
    };
    // A write the window asked for: it runs while paused too; only a pause while it is at the
    // Serato question or queued behind Serato drops it.
    struct WindowWrite {
        std::shared_ptr<const CratePlan> plan; // none: a plan built when it runs
        std::vector<UnreadableFolder> unreadable;
        bool clean = false;
        std::uint64_t generation = 0;
        bool serato_accepted = false;
        std::uint64_t turn_serial = 0;
        std::vector<std::string> folder_links; // the folder links a given plan did not follow
    };
    // Who looks at Serato before writing.
    struct Writer {
        bool from_window = false;
        bool clean = false;
        std::uint64_t generation = 0;
    };
    // The one open Serato question; guarded by lock_.
    enum class Withdrawal { serato_closed, paused, shutting_down };
    struct SeratoQuestion {
        std::uint64_t generation = 0;
        std::optional<SeratoAnswer> answer;  // the asker's answer, once back
        std::optional<Withdrawal> withdrawn; // taken back before it was answered
        bool asker_back = false;             // the asker's call has returned
        bool plain_joined = false;           // plain syncs joined it without waiting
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

    bool is_paused() const;
    std::uint64_t pause_generation() const;
    // True while no pause has come since `generation` began.
    bool still_current(std::uint64_t generation) const;
    // True while the writer's request still stands: no pause since it was made, and for a plain
    // sync not paused.
    bool still_wanted(const Writer& writer) const;
    // When Serato runs: asks (or queues without a decider). Stopped when the write must not
    // happen now: cancelled, queued, joined to an open question that decides for it, or paused
    // while the question was open; `seen` is told the answer that stopped it.
    SeratoCheck check_serato(const Writer& writer, SeratoAnswer* seen = nullptr);
    // The question itself; a plain sync joins an open one without waiting.
    SeratoAnswer ask_or_join(bool plain);
    // What plain syncs that joined a question asked for a window write or a restore get of its
    // answer.
    void answer_joined_plain(SeratoAnswer answer, std::uint64_t generation);
    // While the question is open: withdraws it when Serato closes.
    void watch_question(const std::shared_ptr<SeratoQuestion>& question);
    void withdraw_locked(const std::shared_ptr<SeratoQuestion>& question, Withdrawal why);
    // Queues a write until Serato has closed; one waiter serves every queued request.
    void queue_wait(const Writer& writer);
    // Tells the owner whether a write waits for Serato to close.
    void waiting(bool now);
    void wait_for_serato();
    // A preview's apply or a clean rebuild, on a worker: the Serato question, then its turn.
    void window_write(WindowWrite write);
    // Waits for its turn at the crate folder; looks at Serato again when something else held it
    // since Serato was looked at.
    void window_write_at_turn(WindowWrite write);
    // Hands the write to the worker, where it waits for its turn.
    void queue_window_write(WindowWrite write);
    // Hands the request to the worker, or merges it into a plain request that already waits
    // there.
    void queue_plain_sync(PlainSync request);
    // On the worker: waits for the turn, then runs the waiting plain request after looking again
    // at the pause and at Serato.
    void plain_sync_at_turn();
    // Hands `job` to the worker; once shut down it is logged as dropped instead.
    void on_worker(std::function<void()> job);
    // What a command line's sync learns of its run.
    struct CommandHooks {
        std::function<void(const SyncOutcome&)> planned;
        std::optional<SyncOutcome> outcome; // once the run has one
        std::string failure;                // what failed, when it failed
        bool dropped = false;               // not run: Tolvane is exiting
    };
    // `unreadable`: the folders a given plan could not read, `folder_links` the links to folders
    // it did not follow (a fresh plan finds its own).
    void sync_flow(std::shared_ptr<const CratePlan> plan, bool clean,
                   std::vector<UnreadableFolder> unreadable = {},
                   std::vector<std::string> folder_links = {}, CommandHooks* hooks = nullptr);
    // One notification for the crates a sync kept as the DJ's own: (crate file, music folder).
    void notify_own_crates_kept(const std::vector<std::pair<std::string, std::string>>& kept);

    SyncSchedulerLinks links_;

    // Guards pending_, pending_window_, exiting_, the waiter, the open Serato question and the
    // pause generation, and the change and save of the paused flag; never held while asking,
    // checking for Serato or syncing.
    mutable std::mutex lock_;
    std::condition_variable exit_signal_;      // wakes the Serato waiter on shutdown
    std::condition_variable question_changed_; // the open question was answered or withdrawn
    bool pending_ = false;                     // a plain sync waits for Serato to close
    std::optional<bool> pending_window_;       // a window write waits too; true: a clean rebuild
    bool exiting_ = false;
    std::shared_ptr<SeratoQuestion> open_question_;
    bool waiter_running_ = false;
    std::uint64_t pause_generation_ = 0; // counts the pauses
    int syncs_running_ = 0;              // sync flows between their start and their end
    std::atomic<bool> stop_syncs_{false};
    std::condition_variable idle_; // syncs_running_ came down to 0

    mutable std::mutex plan_mutex_;
    std::shared_ptr<const CratePlan> pending_plan_;
    std::vector<UnreadableFolder> pending_unreadable_; // what the pending plan could not read
    std::vector<std::string> pending_folder_links_;    // and the folder links it did not follow

    // Whatever changes the crate folder holds this for the whole change, so two never interleave.
    CrateFolderTurn crate_folder_turn_;
    std::mutex waiting_mutex_;
    std::optional<PlainSync> plain_sync_waiting_; // a plain sync request waits for its turn

    // The one thread every sync runs on, from the scheduler's start to join(): one job after the
    // other, in the order they came. After each job, whatever it held is gone and the allocator
    // is asked to hand the free memory back, so a run of many syncs keeps no more than one needs.
    // Last: gone first, so no sync outlives what it uses.
    JobThread worker_;
};

} // namespace tolvane
