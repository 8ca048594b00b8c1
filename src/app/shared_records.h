#pragma once
// The one Settings and one AppState of a running application, shared by its threads. Reads take
// a consistent copy; a change and its save happen under the lock, so no two saves of a file
// overlap and nobody sees a half-made change.
#include "appdata/config.h"

#include <mutex>
#include <string>
#include <utility>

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

    // Answer `read` of the live record, for a look at one value without copying the record.
    template <typename Read>
    auto read_settings(Read&& read) const {
        std::lock_guard lock(mutex_);
        return read(static_cast<const Settings&>(settings_));
    }
    template <typename Read>
    auto read_state(Read&& read) const {
        std::lock_guard lock(mutex_);
        return read(static_cast<const AppState&>(state_));
    }

    // Applies `change` to the record and saves it; a failed save leaves the record as it was.
    template <typename Change>
    void change_settings(Change&& change) {
        change_and_save(settings_, change, save_config);
    }
    template <typename Change>
    void change_state(Change&& change) {
        change_and_save(state_, change, save_state);
        std::lock_guard lock(mutex_);
        state_unsaved_ = false;
    }

    // Sets one key of the state and saves it. The value stays in memory when the save fails (the
    // next save writes it); the failure is thrown.
    void set_state_value(const std::string& key, nlohmann::ordered_json value) {
        std::lock_guard lock(mutex_);
        state_[key] = std::move(value);
        save_state_locked();
    }

    // A worker changed its own copy of the state (`before` as taken, `after` as left): the keys it
    // changed go into the live state, the others keep their current values, which another
    // thread may have changed meanwhile. Saves when asked; the change stays in memory when the
    // save fails (the failure is thrown).
    void merge_state(const AppState& before, const AppState& after, bool save) {
        std::lock_guard lock(mutex_);
        for (auto it = after.begin(); it != after.end(); ++it) {
            const auto old = before.find(it.key());
            if (old == before.end() || *old != it.value()) {
                state_[it.key()] = it.value();
            }
        }
        for (auto it = before.begin(); it != before.end(); ++it) {
            if (!after.contains(it.key())) {
                state_.erase(it.key());
            }
        }
        if (save) {
            save_state_locked();
        } else {
            state_unsaved_ = true;
        }
    }

    // Writes the state when a change is held in memory only (its save failed, or it was kept
    // after a failure), so a run that itself changed nothing still gets it onto the disk.
    void save_state_if_unsaved() {
        std::lock_guard lock(mutex_);
        if (state_unsaved_) {
            save_state_locked();
        }
    }

    // After a failure: what a worker changed in its copy of the state stays in memory (a snapshot
    // taken, crates written) for the next save to write.
    void keep_unsaved(const AppState& before, const AppState& after) noexcept {
        try {
            merge_state(before, after, false);
        } catch (...) {
        }
    }

    // Replaces the settings by what `load` answers; loading may write the file, so it happens
    // under the lock like every save.
    template <typename Load>
    Settings reload_settings(Load&& load) {
        std::lock_guard lock(mutex_);
        settings_ = load();
        return settings_;
    }

    // Runs `work` while no save of either file can start (for a load that may write defaults).
    template <typename Work>
    void with_files_locked(Work&& work) {
        std::lock_guard lock(mutex_);
        work();
    }

private:
    void save_state_locked() {
        state_unsaved_ = true;
        save_state(state_);
        state_unsaved_ = false;
    }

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
    bool state_unsaved_ = false; // the state in memory holds what its file lacks
};

} // namespace tolvane
