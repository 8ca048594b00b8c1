/*
 * Lets a caller wait, up to a limit, for an observer's thread to end; an end signalled before the
 * wait still counts.
 */
#include "platform/notifier.h"

namespace tolvane::platform {

bool ChangeObserver::join(std::chrono::milliseconds limit) {
    std::unique_lock lock(done_mutex_);
    return done_cv_.wait_for(lock, limit, [this] { return done_; });
}

void ChangeObserver::finished() {
    std::lock_guard lock(done_mutex_);
    done_ = true;
    done_cv_.notify_all();
}

} // namespace tolvane::platform
