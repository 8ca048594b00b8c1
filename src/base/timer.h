#pragma once
// A cancellable one-shot countdown served by one thread whose deadline moves: arming it again
// replaces the pending deadline. Each firing runs its callback on a thread of its own, so a
// long callback never holds up the next countdown.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace tolvane {

// The longest wait the program makes with a time limit. A longer limit, or one that is not a
// number, means waiting as long as possible: nothing longer is ever converted to a clock's ticks,
// where it could overflow.
inline constexpr std::chrono::duration<double> LONGEST_TIMED_WAIT =
    std::chrono::hours(24 * 365 * 100);

// True when `limit` is a time limit the program waits out; false when it means "for ever".
inline bool is_timed_wait(std::chrono::duration<double> limit) {
    return limit < LONGEST_TIMED_WAIT;
}

class OneShotTimer {
public:
    explicit OneShotTimer(std::function<void()> on_fire);
    // Cancels the countdown and waits for callbacks still running.
    ~OneShotTimer();
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    // Starts the countdown afresh: fires `delay` from now unless armed again or cancelled. A
    // delay too long to count waits for ever; one of zero or less fires at once.
    void arm(std::chrono::duration<double> delay);
    void cancel();
    bool pending() const;

private:
    void run();

    std::function<void()> on_fire_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    bool quitting_ = false;
    int running_ = 0; // callbacks under way
    std::condition_variable idle_;
    std::thread thread_;
};

} // namespace tolvane
