/*
 * Hands commands from the posting threads to one worker through a queue; the mutex covers the
 * queue and the stop flag but not a running command, which may therefore post another.
 */
#include "ui/command_thread.h"

#include "appdata/logging.h"

#include <exception>

namespace tolvane::ui {

CommandThread::CommandThread() : thread_([this] { run(); }) {}

CommandThread::~CommandThread() {
    finish();
}

void CommandThread::finish() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // A second call, such as the destructor's after an explicit finish, finds nothing left to
    // join.
    if (thread_.joinable()) {
        thread_.join();
    }
}

void CommandThread::post(std::function<void()> command) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        queue_.push_back(std::move(command));
    }
    wake_.notify_all();
}

void CommandThread::run() {
    for (;;) {
        std::function<void()> command;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Stopping alone does not end the loop: with three commands still queued, all three
            // run before this return.
            if (queue_.empty()) {
                return;
            }
            command = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            command();
        } catch (...) {
            logging::log_exception(logging::get("tolvane.tray"), "command failed",
                                   std::current_exception());
        }
    }
}

} // namespace tolvane::ui
