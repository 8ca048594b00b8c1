#include "base/timer.h"

#include <algorithm>

namespace tolvane {

OneShotTimer::OneShotTimer(std::function<void()> on_fire)
    : on_fire_(std::move(on_fire)), thread_([this] { run(); }) {}

OneShotTimer::~OneShotTimer() {
    {
        std::lock_guard lock(mutex_);
        quitting_ = true;
        deadline_.reset();
    }
    changed_.notify_all();
    thread_.join();
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
}

void OneShotTimer::arm(std::chrono::duration<double> delay) {
    using Clock = std::chrono::steady_clock;
    bool sooner = true;
    {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        Clock::time_point next = now;
        if (!is_timed_wait(delay)) {
            next = Clock::time_point::max();
        } else if (delay.count() > 0) {
            next = now + std::chrono::duration_cast<Clock::duration>(delay);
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

void OneShotTimer::run() {
    std::unique_lock lock(mutex_);
    while (!quitting_) {
        if (!deadline_) {
            changed_.wait(lock);
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now < *deadline_) {
            // In slices: a far deadline is never handed to the system's wait, whose own clock
            // arithmetic could overflow.
            changed_.wait_until(lock, std::min(*deadline_, now + std::chrono::hours(1)));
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
