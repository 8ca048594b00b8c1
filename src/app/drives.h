#pragma once
// Watches for newly attached drives and offers each one with music a Serato library of its own
// (engine/drive_library.h). Drives are known by their key (engine/drive_library.h): a drive
// mirrored once is never offered again under any letter, and another drive under its old letter
// is a new drive. While a mirrored drive is attached its music is watched like the main
// library's, and its crates follow: once when it is seen, and after every quiet spell after a
// change, on the monitor's thread, each run through the one sync path against the drive's own
// record (`drive_libraries` in the state: its manifest and snapshots).
#include "app/shared_records.h"
#include "app/watcher.h"
#include "appdata/logging.h"
#include "engine/sync/decider.h"
#include "engine/sync/plan.h"
#include "platform/drives.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tolvane {

class DriveMonitor {
public:
    DriveMonitor(SharedRecords& records, std::function<void(const std::string&)> on_synced,
                 BaseDecider* decider = nullptr, double interval = 8.0,
                 platform::DriveSource& drives = platform::system_drives(),
                 ObserverFactory observe = platform::observe_tree);
    // Stops the thread without waiting; it finishes on its own.
    ~DriveMonitor();
    DriveMonitor(const DriveMonitor&) = delete;
    DriveMonitor& operator=(const DriveMonitor&) = delete;

    void start();
    // Asks the polling thread to stop and returns at once.
    void stop();
    // True once the polling thread has ended, or when it never started.
    bool finished() const;
    // Waits for the polling thread to end (call stop first).
    void wait_finished();
    // One poll, and the syncs of mirrored drives whose music changed; the polling thread calls
    // it every interval, and at once after such a change.
    void tick();
    // Waits until the drives' music folders watched now are armed (tests).
    void settle_watches();

private:
    // What the polling thread uses lives here, so it may outlive the monitor object.
    struct Core {
        Core(SharedRecords& r, std::function<void(const std::string&)> s, BaseDecider* d, double i,
             platform::DriveSource& dr, ObserverFactory o)
            : records(r), on_synced(std::move(s)), decider(d), interval(i), drives(dr),
              observe(std::move(o)) {}
        SharedRecords& records;
        std::function<void(const std::string&)> on_synced;
        BaseDecider* decider;
        double interval;
        platform::DriveSource& drives;
        ObserverFactory observe;
        std::mutex mutex;
        std::condition_variable wake;
        bool stopping = false;
        bool ended = false;
        std::set<std::string> known;   // the drives' keys at the last poll; guarded by mutex
        std::set<std::string> changed; // keys of followed drives whose music changed; guarded
        // A mirrored drive attached now, its music watched; whoever ticks owns these.
        struct Followed {
            std::string letter;
            std::unique_ptr<DebouncedHandler> handler;
            std::unique_ptr<RootWatch> watch; // after the handler its observers tell
        };
        std::map<std::string, Followed> followed;
        bool stopped();
        void run();
        void tick();
        // Follows the mirrored drives attached now, and no others.
        // (`mirrored_now`: mirrored in this poll, their crates already in step).
        void follow(const std::map<std::string, std::string>& current,
                    const std::set<std::string>& mirrored_now);
        // Keeps the drive's crates in step with its music.
        void sync_followed(const std::string& key, const std::string& letter);
        // True when the drive was mirrored before (under whichever letter).
        bool mirrored_before(const std::string& key, const std::string& letter);
        // True when it mirrored the drive.
        bool offer(const std::string& key, const std::string& letter);
    };
    std::shared_ptr<Core> core_;
    bool started_ = false;
};

} // namespace tolvane
