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

// The time a timer counts by, and how its thread waits for it: the steady clock in the program; a
// clock that the test moves by hand checks a countdown at the moments it chooses, without waiting
// it out.
class TimerClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~TimerClock() = default;
    virtual time_point now() const = 0;
    // Waits on `wake`, whose mutex `lock` holds, until this clock reaches `deadline` (never, for
    // time_point::max()) or `wake` is notified. May return sooner; the caller looks at the time
    // again. A timer's thread waits here and nowhere else.
    virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                            time_point deadline) = 0;
    // Each timer counting with the clock names its lock and wake-up from its start to its end, so
    // that a clock moved by hand can wake it; the steady clock needs neither.
    virtual void attach(std::mutex& lock, std::condition_variable& wake);
    virtual void detach(std::mutex& lock);
};

// The steady clock, which every timer of the program counts with.
TimerClock& real_clock();

class OneShotTimer {
public:
    explicit OneShotTimer(std::function<void()> on_fire, TimerClock& clock = real_clock());
    // Cancels the countdown and waits for callbacks still running.
    ~OneShotTimer();
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    // Starts the countdown afresh: fires `delay` from now unless armed again or cancelled. A
    // delay too long to count waits for ever; one of zero or less fires at once.
    void arm(std::chrono::duration<double> delay);
    void cancel();
    bool pending() const;
    // When the pending countdown fires, by the timer's clock (time_point::max() for a wait for
    // ever); nothing when none is pending.
    std::optional<TimerClock::time_point> due() const;

private:
    void run();

    std::function<void()> on_fire_;
    TimerClock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<TimerClock::time_point> deadline_;
    bool quitting_ = false;
    int running_ = 0; // callbacks under way
    std::condition_variable idle_;
    std::thread thread_;
};

} // namespace tolvane
