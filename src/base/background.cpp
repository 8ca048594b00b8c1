#include "base/background.h"

#include <utility>

namespace tolvane {

BackgroundThreads::~BackgroundThreads() {
    wait_all();
}

void BackgroundThreads::start(std::function<void()> body) {
    std::lock_guard lock(mutex_);
    // Finished threads are joined here, so a long run does not pile them up.
    join_finished_locked();
    std::thread thread([this, body = std::move(body)] {
        // Waits until start has filed this thread under its id.
        { std::lock_guard registered(mutex_); }
        body();
        std::lock_guard lock(mutex_);
        auto node = running_.extract(std::this_thread::get_id());
        finished_.push_back(std::move(node.mapped()));
        ended_.notify_all();
    });
    const auto id = thread.get_id();
    running_.emplace(id, std::move(thread));
}

void BackgroundThreads::wait_all() {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [this] { return running_.empty(); });
    join_finished_locked();
}

void BackgroundThreads::join_finished_locked() {
    // Each of these has only its return left to do; none needs the lock again.
    for (auto& t : finished_) {
        t.join();
    }
    finished_.clear();
}

} // namespace tolvane
