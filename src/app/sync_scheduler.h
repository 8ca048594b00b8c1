#pragma once
// When the desktop writes the crate folder, and who goes first: one change at a time (a sync, a
// restore, a duplicate removal), plain sync requests merged while one waits for its turn, syncs
// queued behind a running Serato until it closes, and every request of a pause generation
// cancelled by a pause, wherever it waits.
#include "app/events.h"
#include "app/shared_records.h"
#include "engine/sync/apply.h"
#include "engine/sync/decider.h"
#include "engine/sync/plan.h"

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
    // How long a sync queued behind Serato waits between two checks.
    std::chrono::milliseconds serato_check_interval{5000};
};

class SyncScheduler {
public:
    explicit SyncScheduler(SyncSchedulerLinks links);
    SyncScheduler(const SyncScheduler&) = delete;
    SyncScheduler& operator=(const SyncScheduler&) = delete;

    // A plain sync: looks at Serato on the caller's thread (the question may wait for an answer,
    // so never on the UI thread), then runs in the background when its turn comes. Ignored while
    // paused or shutting down.
    void sync_now();
    // Builds a plan without writing and keeps it for apply_preview; on the caller's thread.
    void preview();
    // Applies the plan kept by the last preview in the background (logged when there is none).
    void apply_preview();
    // Snapshot, delete every crate, rebuild; in the background.
    void clean_rebuild();
    // Runs `work` with the crate folder to itself: no sync, restore or removal runs meanwhile.
    void with_crate_folder(const std::function<void()>& work);

    // Ends the current pause generation (every request of it is dropped wherever it waits) and
    // stores the paused flag with `store`, in one step that no request can see half-done.
    void pause(const std::function<void()>& store);
    // Stores the cleared paused flag the same way.
    void resume(const std::function<void()>& store);
    // Stops the Serato waiter and refuses new work; returns at once.
    void shutdown();
    bool exiting() const;

private:
    // A plain sync request: it belongs to the pause generation it was made in.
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

    bool is_paused() const;
    std::uint64_t pause_generation() const;
    // True while no pause has come since `generation` began.
    bool still_current(std::uint64_t generation) const;
    // When Serato runs: asks (or queues without a decider). Stopped when the sync must not write
    // now: cancelled, queued, or paused while the question was open.
    SeratoCheck check_serato(std::uint64_t generation);
    // Queues a sync of the given generation until Serato has closed; one waiter serves every
    // queued request.
    void queue_wait(std::uint64_t generation);
    void wait_for_serato();
    // A preview's apply or a clean rebuild: waits for its turn at the crate folder.
    void run_sync_request(std::shared_ptr<const CratePlan> plan, bool clean,
                          std::vector<UnreadableFolder> unreadable = {});
    // Waits for its turn, or merges into a plain request that already waits; when its turn
    // comes, looks again at the pause and at Serato before it writes.
    void run_plain_sync(PlainSync request);
    // `unreadable`: the folders a given plan could not read (a fresh plan finds its own).
    void sync_flow(std::shared_ptr<const CratePlan> plan, bool clean,
                   std::vector<UnreadableFolder> unreadable = {});
    // One notification for the crates a sync kept as the DJ's own: (crate file, music folder).
    void notify_own_crates_kept(const std::vector<std::pair<std::string, std::string>>& kept);

    SyncSchedulerLinks links_;

    // Guards pending_, exiting_, the waiter and the pause generation, and the change and save of
    // the paused flag; never held while asking, checking for Serato or syncing.
    mutable std::mutex lock_;
    std::condition_variable exit_signal_; // wakes the Serato waiter on shutdown
    bool pending_ = false;
    bool exiting_ = false;
    bool waiter_running_ = false;
    std::uint64_t pause_generation_ = 0; // counts the pauses

    mutable std::mutex plan_mutex_;
    std::shared_ptr<const CratePlan> pending_plan_;
    std::vector<UnreadableFolder> pending_unreadable_; // what the pending plan could not read

    // Whatever changes the crate folder holds this for the whole change, so two never interleave.
    CrateFolderTurn crate_folder_turn_;
    std::mutex waiting_mutex_;
    std::optional<PlainSync> plain_sync_waiting_; // a plain sync request waits for its turn
};

} // namespace tolvane
