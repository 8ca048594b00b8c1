/*
 * Shares queued tasks between helper threads and the threads that wait for them. run queues a task
 * and counts it in its group; help and wait both take tasks through run_one, which works unlocked
 * and then counts the task off. One mutex guards the queue, the groups' counts and errors and the
 * stop flag. A group must be waited for before it goes away, since its tasks point to it.
 */
#include "base/work_pool.h"

#include <algorithm>
#include <utility>

namespace tolvane {

WorkPool::WorkPool(unsigned helpers) {
    helpers_.reserve(helpers);
    for (unsigned i = 0; i < helpers; ++i) {
        helpers_.emplace_back([this] { help(); });
    }
}

WorkPool::~WorkPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (auto& helper : helpers_) {
        helper.join();
    }
}

unsigned WorkPool::helpers_for_this_machine(unsigned most) {
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    // One processor is left for the waiting thread, which runs tasks too: with most = 3, 8
    // processors give 3 helpers, 2 give 1, and an unknown count (0) gives none.
    return std::min(most, processors - 1);
}

WorkPool& WorkPool::shared() {
    // The walk is mostly the system's listing and inspecting, which runs on every processor at
    // once; a few threads are worth it, more contend in the kernel.
    static WorkPool pool(helpers_for_this_machine(3));
    return pool;
}

bool WorkPool::wants_work() {
    std::lock_guard lock(mutex_);
    return !helpers_.empty() && queue_.size() <= helpers_.size();
}

void WorkPool::run(Group& group, std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        ++group.pending_;
        queue_.push_back({&group, std::move(task)});
    }
    changed_.notify_one();
}

void WorkPool::wait(Group& group) {
    std::unique_lock lock(mutex_);
    while (group.pending_ > 0) {
        // The task taken may belong to another group, so this wait can last until that one ends.
        if (!run_one(lock)) {
            changed_.wait(lock);
        }
    }
    if (group.error_) {
        // The exchange clears the error, so a later wait on the group does not throw it again.
        std::rethrow_exception(std::exchange(group.error_, nullptr));
    }
}

bool WorkPool::run_one(std::unique_lock<std::mutex>& lock) {
    if (queue_.empty()) {
        return false;
    }
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    std::exception_ptr failed;
    try {
        task.work();
    } catch (...) {
        failed = std::current_exception();
    }
    task.work = nullptr; // what it holds goes before its group is told it ended
    lock.lock();
    if (failed && !task.group->error_) {
        task.group->error_ = failed;
    }
    if (--task.group->pending_ == 0) {
        changed_.notify_all();
    }
    return true;
}

void WorkPool::help() {
    std::unique_lock lock(mutex_);
    while (true) {
        if (run_one(lock)) {
            continue;
        }
        // Looked at only once the queue is empty, so tasks queued before the stop still run.
        if (stopping_) {
            return;
        }
        changed_.wait(lock);
    }
}

void for_each_on_threads(std::size_t count, const std::function<void(std::size_t)>& each) {
    // Below a few hundred the threads cost more than they save.
    constexpr std::size_t kChunk = 64;
    // 255 items run on the calling thread; 300 become five tasks, the last covering 256 to 299.
    if (count < 4 * kChunk) {
        for (std::size_t i = 0; i < count; ++i) {
            each(i);
        }
        return;
    }
    WorkPool& pool = WorkPool::shared();
    WorkPool::Group group;
    for (std::size_t first = 0; first < count; first += kChunk) {
        const std::size_t end = std::min(count, first + kChunk);
        pool.run(group, [&each, first, end] {
            for (std::size_t i = first; i < end; ++i) {
                each(i);
            }
        });
    }
    pool.wait(group);
}

} // namespace tolvane
