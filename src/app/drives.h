#pragma once
// Newly attached drives with music get a Serato library of their own: the music folders at the
// top of the drive become crates in the drive's _Serato_\Subcrates, paths relative to its root.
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

inline const std::vector<std::string> SKIP_DRIVES = {"C"};

std::vector<std::string>
music_folder_candidates(const std::string& letter,
                        platform::DriveSource& drives = platform::system_drives());
bool drive_has_audio(const std::string& folder);
CratePlan build_drive_plan(const std::string& letter, const std::vector<std::string>& candidates,
                           platform::DriveSource& drives = platform::system_drives());
// The crate files written, or nothing when nothing was.
std::optional<std::vector<std::string>>
mirror_drive(const std::string& letter, const Settings& cfg, const AppState& state,
             logging::Logger& log, platform::DriveSource& drives = platform::system_drives());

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
        std::set<std::string> known; // guarded by mutex
        bool stopped();
        void run();
        void tick();
        void offer(const std::string& letter);
    };
    std::shared_ptr<Core> core_;
    bool started_ = false;
};

} // namespace tolvane
