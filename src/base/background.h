#pragma once
// Threads for background work. Nothing waits for them while the program runs (it ends with
// std::_Exit), but their owner can wait for them when it goes away, so that nothing they use is
// destroyed under them.
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvane {

class BackgroundThreads {
public:
    BackgroundThreads() = default;
    // Waits for every thread still running.
    ~BackgroundThreads();
    BackgroundThreads(const BackgroundThreads&) = delete;
    BackgroundThreads& operator=(const BackgroundThreads&) = delete;

    // Runs `body` on a new thread. A failure escaping it is the body's own fault: it ends the
    // program, as an uncaught failure on any thread does.
    void start(std::function<void()> body);
    // Waits until every thread started so far has ended.
    void wait_all();

private:
    void join_finished_locked();

    std::mutex mutex_;
    std::condition_variable ended_;
    std::map<std::thread::id, std::thread> running_;
    std::vector<std::thread> finished_; // ended, still to be joined
};

} // namespace tolvane
