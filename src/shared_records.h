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

    // Applies `change` to the record and saves it; a failed save leaves the record as it was.
    template <typename Change>
    void change_settings(Change&& change) {
        change_and_save(settings_, change, save_config);
    }
    template <typename Change>
    void change_state(Change&& change) {
        change_and_save(state_, change, save_state);
    }

private:
    template <typename Change>
    void change_and_save(nlohmann::ordered_json& record, Change& change,
                         void (*save)(const nlohmann::ordered_json&)) {
        std::lock_guard lock(mutex_);
        nlohmann::ordered_json next = record;
        change(next);
        save(next);
        record = std::move(next);
    }

    mutable std::mutex mutex_;
    Settings settings_;
    AppState state_;
};

} // namespace tolvane
