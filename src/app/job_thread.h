#pragma once
// One background thread that runs jobs one after another, in the order they were posted: the
// desktop's syncs, and the tray's commands that may wait for the user's answer (which only the
// UI thread's pump can show, so the UI thread never waits for them).
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tolvane {

class JobThread {
public:
    // A job that throws is logged to `logger` with `failure`, and the next runs. `after_each`
    // runs after every job, once the job and whatever it held are gone.
    JobThread(std::string logger, std::string failure, std::function<void()> after_each = {});
    // Joins.
    ~JobThread();
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    // Queues the job and returns at once; false once closed, and then the job is not run.
    bool post(std::function<void()> job);
    // Takes no more jobs; those given already still run.
    void close();
    // Closes, then waits until the jobs given have run and the thread has ended.
    void join();

private:
    void run();

    const std::string logger_;
    const std::string failure_;
    const std::function<void()> after_each_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_; // guarded by mutex_
    bool closed_ = false;                    // guarded by mutex_
    std::thread thread_;                     // last: it starts once the rest exists
};

} // namespace tolvane
