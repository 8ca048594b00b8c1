/*
 * A single worker takes jobs from the front of a mutex-guarded queue and runs them without the
 * lock, and closing only sets a flag, so the worker leaves once that flag is set and the queue is
 * empty.
 */
#include "app/job_thread.h"

#include "appdata/logging.h"

#include <exception>
#include <utility>

namespace tolvane {

JobThread::JobThread(std::string logger, std::string failure, std::function<void()> after_each)
    : logger_(std::move(logger)), failure_(std::move(failure)), after_each_(std::move(after_each)),
      thread_([this] { run(); }) {}

JobThread::~JobThread() {
    join();
}

bool JobThread::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return false;
        }
        jobs_.push_back(std::move(job));
    }
    changed_.notify_one();
    return true;
}

void JobThread::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_one();
}

void JobThread::join() {
    close();
    // The destructor may follow an explicit join; the thread is then no longer joinable and is
    // skipped.
    if (thread_.joinable()) {
        thread_.join();
    }
}

void JobThread::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return closed_ || !jobs_.empty(); });
        if (jobs_.empty()) {
            return; // closed, and everything given has run
        }
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        // Running unlocked lets a job post further jobs without deadlock.
        lock.unlock();
        try {
            job();
        } catch (...) {
            logging::log_exception(logging::get(logger_), failure_, std::current_exception());
        }
        // Frees what the job captured before after_each_ runs, still outside the lock.
        job = nullptr;
        if (after_each_) {
            after_each_();
        }
        lock.lock();
    }
}

} // namespace tolvane
