#include "timer.h"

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
    bool sooner = true;
    {
        std::lock_guard lock(mutex_);
        const auto next = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(delay);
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
        if (std::chrono::steady_clock::now() < *deadline_) {
            changed_.wait_until(lock, *deadline_);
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
