/*
 * Carries events from the threads that post them to the one that drains them, through a deque
 * guarded by a single mutex. The crate observer and the log sink are adapters that turn their
 * calls into events and post them. Once set_no_window has set a limit, each later post also trims
 * the queue.
 */
#include "app/events.h"

#include "appdata/logging.h"

#include <fmt/chrono.h>
#include <spdlog/details/log_msg.h>

#include <algorithm>

namespace tolvane {

// The caller holds mutex_. With a limit of 3 and PlanReady, LogLine, LogLine, StatusChanged
// queued, the first LogLine goes; when no LogLine is left, the oldest event of whatever kind goes,
// so the bound holds either way.
void EventBus::trim_locked() {
    while (limit_ != 0 && queue_.size() > limit_) {
        // Keep questions and results; the log is what piles up.
        auto it = std::find_if(queue_.begin(), queue_.end(),
                               [](const Event& e) { return std::holds_alternative<LogLine>(e); });
        queue_.erase(it != queue_.end() ? it : queue_.begin());
    }
}

void EventBus::post(Event event) {
    try {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(event));
        trim_locked();
    } catch (...) {
        // Posting never fails its caller; an event that cannot be stored is lost.
    }
}

std::vector<Event> EventBus::drain() {
    std::vector<Event> out;
    std::lock_guard lock(mutex_);
    out.reserve(queue_.size());
    while (!queue_.empty()) {
        out.push_back(std::move(queue_.front()));
        queue_.pop_front();
    }
    return out;
}

void EventBus::set_no_window(std::size_t limit) {
    std::lock_guard lock(mutex_);
    // In limit_ a 0 means unbounded, so a requested 0 becomes 1 and no_window() still answers
    // true.
    limit_ = limit == 0 ? 1 : limit;
    trim_locked();
}

bool EventBus::no_window() const {
    std::lock_guard lock(mutex_);
    return limit_ != 0;
}

void BusObserver::on_crate(const std::string& fname, const std::string& action, int tracks,
                           int index, int total, const std::string& message) {
    bus_.post(CrateStatus{fname, action, tracks, index, total, message});
}

void BusLogHandler::sink_it_(const spdlog::details::log_msg& msg) {
    try {
        const auto seconds = std::chrono::system_clock::to_time_t(msg.time);
        bus_.post(LogLine{fmt::format("{:%H:%M:%S}", fmt::localtime(seconds)),
                         std::string(logging::level_name(msg.level)),
                         std::string(msg.payload.data(), msg.payload.size())});
    } catch (...) {
        // Logging never fails because of the bus.
    }
}

void logging::setup_logging(EventBus& bus) {
    logging::setup_logging(std::make_shared<BusLogHandler>(bus));
}

} // namespace tolvane
