#pragma once
// Watches for newly attached drives and offers each one with music a Serato library of its own
// (engine/drive_library.h). Drives are known by their key (engine/drive_library.h): a drive
// mirrored once is never offered again under any letter, and another drive under its old letter
// is a new drive.
#include "app/shared_records.h"
#include "appdata/logging.h"
#include "engine/sync/decider.h"
#include "engine/sync/plan.h"
#include "platform/drives.h"

#include <atomic>
#include <condition_variable>
#include <functional>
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
                 platform::DriveSource& drives = platform::system_drives());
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
    // One poll; the polling thread calls it every interval.
    void tick();

private:
    // What the polling thread uses lives here, so it may outlive the monitor object.
    struct Core {
        Core(SharedRecords& r, std::function<void(const std::string&)> s, BaseDecider* d, double i,
             platform::DriveSource& dr)
            : records(r), on_synced(std::move(s)), decider(d), interval(i), drives(dr) {}
        SharedRecords& records;
        std::function<void(const std::string&)> on_synced;
        BaseDecider* decider;
        double interval;
        platform::DriveSource& drives;
        std::mutex mutex;
        std::condition_variable wake;
        bool stopping = false;
        bool ended = false;
        std::set<std::string> known; // the drives' keys at the last poll; guarded by mutex
        bool stopped();
        void run();
        void tick();
        // True when the drive was mirrored before (under whichever letter).
        bool mirrored_before(const std::string& key, const std::string& letter);
        void offer(const std::string& key, const std::string& letter);
    };
    std::shared_ptr<Core> core_;
    bool started_ = false;
};

} // namespace tolvane
