#pragma once
// Events from any thread to the window, and the bus that carries them. The window drains the bus
// on the UI thread; nothing else reaches it from another thread.
#include "engine/duplicates.h"
#include "engine/sync/apply.h"
#include "engine/sync/plan.h"

#include <spdlog/sinks/base_sink.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace tolvane {

class Decision;

struct ShowWindow {};
struct ChangesDetected {};
struct PlanReady {
    // Shared read-only with the poster, which goes on to apply the same plan.
    std::shared_ptr<const CratePlan> plan;
    std::shared_ptr<const PlanReport> report;
    std::shared_ptr<const Warnings> warnings;
    std::string source;
};
struct SyncStarted {
    int total = 0;
};
struct CrateStatus {
    std::string fname;
    std::string action;
    int tracks = 0;
    int index = 0;
    int total = 0;
    std::string message;
};
struct SyncFinished {
    std::string backup;
    std::string error;
};
struct Restored {
    std::int64_t build = 0;
};
struct DuplicatesScanned {
    std::shared_ptr<const std::vector<DuplicateGroup>> groups;
};
// The tracks the DJ removed from the program's crates changed: after a removal (whose crates the
// Duplicates tab then scans again) or a restore of some of them.
struct RemovedTracksChanged {
    std::shared_ptr<const std::vector<RemovedTrack>> removed;
    bool after_removal = false;
};
struct LogLine {
    std::string timestamp; // "%H:%M:%S", local time
    std::string level;
    std::string message;
};
struct DecisionRequested {
    std::shared_ptr<Decision> decision;
};
struct DecisionTimedOut {
    std::string decision_id;
};
struct StatusChanged {
    std::string kind;
    std::string text;
};

using Event = std::variant<ShowWindow, ChangesDetected, PlanReady, SyncStarted, CrateStatus,
                           SyncFinished, Restored, DuplicatesScanned, RemovedTracksChanged, LogLine,
                           DecisionRequested, DecisionTimedOut, StatusChanged>;

class EventBus {
public:
    // Appends at the tail; never waits, never fails, safe under the caller's own locks.
    void post(Event event);
    // Every queued event in posting order; empty at once when there is none. UI thread only.
    std::vector<Event> drain();

    // Tray-only operation: no window will ever drain, so at most `limit` events are kept,
    // the oldest LogLine going first. A window that exists keeps everything.
    void set_no_window(std::size_t limit = 10000);
    bool no_window() const;

private:
    void trim_locked();

    mutable std::mutex mutex_;
    std::deque<Event> queue_;
    std::size_t limit_ = 0; // 0: no limit
};

// The SyncObserver that turns each crate of an apply into a CrateStatus.
class BusObserver final : public SyncObserver {
public:
    explicit BusObserver(EventBus& bus) : bus_(bus) {}
    void on_crate(const std::string& fname, const std::string& action, int tracks, int index,
                  int total, const std::string& message) override;

private:
    EventBus& bus_;
};

// The log outlet that posts a LogLine for every record: one line, no logger name, no trace.
class BusLogHandler final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit BusLogHandler(EventBus& bus) : bus_(bus) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    EventBus& bus_;
};

namespace logging {
// The desktop's logging: the file, the console when there is one, and the bus.
void setup_logging(EventBus& bus);
} // namespace logging

} // namespace tolvane
