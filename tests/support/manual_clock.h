#pragma once
// A clock for timers that stands still until the test moves it: a countdown is looked at exactly
// at the moments the test chooses, and nothing waits it out in real time.
#include "base/timer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace tolvane::testing {

class ManualClock final : public TimerClock {
public:
    time_point now() const override { return time_point(time_point::duration(ticks_.load())); }

    // Moves the time on, wakes every timer that counts with this clock and returns once each has
    // looked at the new time: it has fired (its callback is under way) or it waits on. The
    // timers' callbacks may still run.
    void advance(std::chrono::nanoseconds by) {
        {
            std::lock_guard lock(timers_mutex_);
            ticks_ += std::chrono::duration_cast<time_point::duration>(by).count();
            for (auto& t : timers_) {
                // The timer's own lock first: a timer between looking at the time and waiting
                // cannot miss the wake-up.
                std::lock_guard timer(*t.lock);
                {
                    std::lock_guard state(state_mutex_);
                    t.behind = true;
                }
                t.wake->notify_all();
            }
        }
        std::unique_lock state(state_mutex_);
        looked_.wait(state, [this] {
            return std::none_of(timers_.begin(), timers_.end(),
                                [](const Timer& t) { return t.behind; });
        });
    }

    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                    time_point) override {
        {
            std::lock_guard state(state_mutex_);
            for (auto& t : timers_) {
                if (t.wake == &wake) {
                    t.behind = false;
                }
            }
        }
        looked_.notify_all();
        wake.wait(lock); // until advance, or the timer's own arm, cancel or end
    }
    void attach(std::mutex& lock, std::condition_variable& wake) override {
        std::lock_guard guard(timers_mutex_);
        std::lock_guard state(state_mutex_);
        timers_.push_back({&lock, &wake, false});
    }
    void detach(std::mutex& lock) override {
        {
            std::lock_guard guard(timers_mutex_);
            std::lock_guard state(state_mutex_);
            timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                                         [&](const Timer& t) { return t.lock == &lock; }),
                          timers_.end());
        }
        looked_.notify_all();
    }

private:
    struct Timer {
        std::mutex* lock;
        std::condition_variable* wake;
        bool behind; // woken by advance and not yet waiting again
    };
    // Taken in this order: timers_mutex_, a timer's own lock, state_mutex_. The list of timers
    // changes only under both of the clock's locks.
    std::atomic<time_point::rep> ticks_{0};
    std::mutex timers_mutex_;
    std::mutex state_mutex_;
    std::condition_variable looked_;
    std::vector<Timer> timers_;
};

} // namespace tolvane::testing
