#pragma once
// A few threads sharing one piece of work split into tasks, where a task may split again (a
// folder tree walked a sub-folder per task). Whoever waits for a group of tasks runs queued
// tasks meanwhile, so a task that waits for tasks of its own never stalls the pool.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvane {

class WorkPool {
public:
    // Tasks that one wait waits for.
    class Group {
    public:
        Group() = default;
        Group(const Group&) = delete;
        Group& operator=(const Group&) = delete;

    private:
        friend class WorkPool;
        int pending_ = 0;          // guarded by the pool's mutex
        std::exception_ptr error_; // the first failure of one of its tasks; likewise
    };

    // `helpers` threads besides the ones that wait; with none, every task runs in wait.
    explicit WorkPool(unsigned helpers);
    // Runs what is still queued and joins the helpers.
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // The helpers a machine's processors make worth having, at most `most`.
    static unsigned helpers_for_this_machine(unsigned most);
    // The process's own pool, made on first use with up to 3 helpers, which it keeps for as long
    // as it runs: a walk or a read of many files shares its work without starting threads.
    static WorkPool& shared();

    // Whether a new task would soon find a helper: no more are queued than there are helpers.
    bool wants_work();
    // Queues `task` as one of `group`'s.
    void run(Group& group, std::function<void()> task);
    // Returns once every task of `group` has ended, running queued tasks meanwhile; then throws
    // the first failure of one of them, if any.
    void wait(Group& group);

private:
    struct Task {
        Group* group;
        std::function<void()> work;
    };
    // Runs the oldest queued task, if any, with the lock released meanwhile.
    bool run_one(std::unique_lock<std::mutex>& lock);
    void help();

    std::mutex mutex_;
    std::condition_variable changed_; // a task queued, or a group's last task ended
    std::deque<Task> queue_;
    bool stopping_ = false;
    std::vector<std::thread> helpers_;
};

// Calls `each(i)` for every i below `count`, on the shared pool when there are enough to share
// (each call independent of the others); throws the first failure once all have ended.
void for_each_on_threads(std::size_t count, const std::function<void(std::size_t)>& each);

} // namespace tolvane
