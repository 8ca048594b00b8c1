#pragma once
// The one Settings and one AppState of a running application, shared by its threads. Reads take
// a consistent copy; a change and its save happen under the lock, so no two saves of a file
// overlap and nobody sees a half-made change.
#include <mutex>
#include <utility>

#include "config.h"

namespace tolvane {

class SharedRecords {
public:
    SharedRecords(Settings settings, AppState state)
        : settings_(std::move(settings)), state_(std::move(state)) {}

    Settings settings() const {
        std::lock_guard lock(mutex_);
        return settings_;
    }
    AppState state() const {
        std::lock_guard lock(mutex_);
        return state_;
    }

    // Applies `change` to the settings and saves them; a failed save leaves them as they were.
    template <typename Change>
    void change_settings(Change&& change) {
        std::lock_guard lock(mutex_);
        Settings next = settings_;
        change(next);
        save_config(next);
        settings_ = std::move(next);
    }
    template <typename Change>
    void change_state(Change&& change) {
        std::lock_guard lock(mutex_);
        AppState next = state_;
        change(next);
        save_state(next);
        state_ = std::move(next);
    }

private:
    mutable std::mutex mutex_;
    Settings settings_;
    AppState state_;
};

} // namespace tolvane
