#include "base/timer.h"

#include <algorithm>

namespace tolvane {

namespace {

class SteadyClock final : public TimerClock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                    time_point deadline) override {
        if (deadline == time_point::max()) {
            wake.wait(lock);
            return;
        }
        // In slices: a far deadline is never handed to the system's wait, whose own clock
        // arithmetic could overflow.
        wake.wait_until(lock, std::min(deadline, now() + std::chrono::hours(1)));
    }
};

} // namespace

void TimerClock::attach(std::mutex&, std::condition_variable&) {}

void TimerClock::detach(std::mutex&) {}

TimerClock& real_clock() {
    static SteadyClock clock;
    return clock;
}

OneShotTimer::OneShotTimer(std::function<void()> on_fire, TimerClock& clock)
    : on_fire_(std::move(on_fire)), clock_(clock) {
    clock_.attach(mutex_, changed_);
    thread_ = std::thread([this] { run(); });
}

OneShotTimer::~OneShotTimer() {
    {
        std::lock_guard lock(mutex_);
        quitting_ = true;
        deadline_.reset();
    }
    changed_.notify_all();
    thread_.join();
    {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return running_ == 0; });
    }
    clock_.detach(mutex_);
}

void OneShotTimer::arm(std::chrono::duration<double> delay) {
    using time_point = TimerClock::time_point;
    bool sooner = true;
    {
        std::lock_guard lock(mutex_);
        const auto now = clock_.now();
        time_point next = now;
        if (!is_timed_wait(delay)) {
            next = time_point::max();
        } else if (delay.count() > 0) {
            next = now + std::chrono::duration_cast<time_point::duration>(delay);
        }
        // A later deadline needs no wake-up: the thread wakes at the old one and waits on.
        sooner = !deadline_ || next < *deadline_;
        deadline_ = next;
    }
    if (sooner) {
        changed_.notify_all();
    }
}

void OneShotTimer::cancel() {
    {
        std::lock_guard lock(mutex_);
        deadline_.reset();
    }
    changed_.notify_all();
}

bool OneShotTimer::pending() const {
    std::lock_guard lock(mutex_);
    return deadline_.has_value();
}

std::optional<TimerClock::time_point> OneShotTimer::due() const {
    std::lock_guard lock(mutex_);
    return deadline_;
}

void OneShotTimer::run() {
    std::unique_lock lock(mutex_);
    while (!quitting_) {
        if (!deadline_ || clock_.now() < *deadline_) {
            // Without a countdown, until it is armed.
            clock_.wait_until(lock, changed_, deadline_.value_or(TimerClock::time_point::max()));
            continue;
        }
        deadline_.reset();
        // The callback runs apart and without the lock, so a long one never holds up the next
        // countdown; the destructor waits for it.
        ++running_;
        std::thread([this] {
            on_fire_();
            std::lock_guard done(mutex_);
            --running_;
            idle_.notify_all();
        }).detach();
    }
}

} // namespace tolvane
