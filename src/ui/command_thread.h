#pragma once
// One background thread that runs commands one after another, in the order they were posted.
// Commands that may wait for the user's answer (a sync that meets a running Serato) run here, so
// the UI thread, whose pump alone can show the question, never waits for it.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tolvane::ui {

class CommandThread {
public:
    CommandThread();
    // Finishes, when that has not happened.
    ~CommandThread();
    CommandThread(const CommandThread&) = delete;
    CommandThread& operator=(const CommandThread&) = delete;

    // Queues the command; returns at once. A command that throws is logged and the next runs.
    // Dropped once finished.
    void post(std::function<void()> command);
    // Runs what is still queued, then ends the thread and waits for it.
    void finish();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace tolvane::ui
