#pragma once
// The one Settings and one AppState of a running application, shared by its threads. Reads take
// a consistent copy; a change and its save happen under the lock, so no two saves of a file
// overlap and nobody sees a half-made change. Another process (a command-line run) may save the
// state too: a change of the state is made under the library's lock, on the state read again
// from the file, so what the other process saved is never written over with an older record.
#include "appdata/config.h"
#include "appdata/library_lock.h"
#include "appdata/logging.h"
#include "base/paths.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace tolvane {

class SharedRecords {
public:
    // `state` is what the state file holds now.
    SharedRecords(Settings settings, AppState state)
        : settings_(std::move(settings)), state_(state), disk_(std::move(state)) {}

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
        const LibraryLock library;
        std::lock_guard lock(mutex_);
        refresh_state_locked();
        change_and_save_locked(state_, change, save_state);
        disk_ = state_;
    }

    // The state as the file holds it now, with this process's changes that are not saved yet on
    // top; the record in memory becomes that too. For a run that holds the library's lock and
    // works out its change from the state.
    AppState current_state() {
        const LibraryLock library;
        std::lock_guard lock(mutex_);
        refresh_state_locked();
        return state_;
    }

    // Sets one key of the state and saves it. The value stays in memory when the save fails (the
    // next save writes it); the failure is thrown.
    void set_state_value(const std::string& key, nlohmann::ordered_json value) {
        const LibraryLock library;
        std::lock_guard lock(mutex_);
        refresh_state_locked();
        state_[key] = std::move(value);
        save_state_locked();
    }

    // A worker changed its own copy of the state (`before` as taken, `after` as left): the keys it
    // changed go into the live state, the others keep their current values, which another
    // thread may have changed meanwhile. Saves when asked; the change stays in memory when the
    // save fails (the failure is thrown).
    void merge_state(const AppState& before, const AppState& after, bool save) {
        std::optional<LibraryLock> library;
        if (save) {
            library.emplace();
        }
        std::lock_guard lock(mutex_);
        if (save) {
            refresh_state_locked();
        }
        put_changes(before, after, state_);
        if (save) {
            save_state_locked();
        }
    }

    // The save and the reread given to a run under the library's lock (a restore, a removal):
    // `merged` is what the live state holds of the run's change so far. Each save merges what the
    // run changed since into the live state and saves it; each reread takes the state as the file
    // holds it now.
    std::function<void(const AppState&)> merging_save(AppState& merged) {
        return [this, &merged](const AppState& now) {
            merge_state(merged, now, true);
            merged = now;
        };
    }
    std::function<AppState()> merging_reload(AppState& merged) {
        return [this, &merged] {
            merged = current_state();
            return merged;
        };
    }

    // Writes the state when a change is held in memory only (its save failed, or it was kept
    // after a failure), so a run that itself changed nothing still gets it onto the disk.
    void save_state_if_unsaved() {
        const LibraryLock library;
        std::lock_guard lock(mutex_);
        refresh_state_locked();
        if (state_ != disk_) {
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
    // The keys `after` changed from `before`, put into `into`.
    static void put_changes(const AppState& before, const AppState& after, AppState& into) {
        for (auto it = after.begin(); it != after.end(); ++it) {
            const auto old = before.find(it.key());
            if (old == before.end() || *old != it.value()) {
                into[it.key()] = it.value();
            }
        }
        for (auto it = before.begin(); it != before.end(); ++it) {
            if (!after.contains(it.key())) {
                into.erase(it.key());
            }
        }
    }

    // Reads the state file again, under the library's lock: what another process saved since
    // comes in, and this process's changes that the file lacks stay on top of it. A file that is
    // gone (no run removes it) or cannot be read holds nothing newer: the record in memory
    // stands, and its save says whether the file can be written.
    void refresh_state_locked() {
        std::error_code ec;
        if (!std::filesystem::exists(paths::to_fs(state_path()), ec)) {
            return;
        }
        AppState on_disk;
        try {
            on_disk = load_state();
        } catch (const std::exception& e) {
            logging::get("tolvane").warn("the state was not read again: {}", e.what());
            return;
        }
        if (on_disk == disk_) {
            return;
        }
        AppState now = on_disk;
        put_changes(disk_, state_, now);
        state_ = std::move(now);
        disk_ = std::move(on_disk);
    }

    void save_state_locked() {
        save_state(state_);
        disk_ = state_;
    }

    template <typename Change>
    void change_and_save(nlohmann::ordered_json& record, Change& change,
                         void (*save)(const nlohmann::ordered_json&)) {
        std::lock_guard lock(mutex_);
        change_and_save_locked(record, change, save);
    }
    template <typename Change>
    static void change_and_save_locked(nlohmann::ordered_json& record, Change& change,
                                       void (*save)(const nlohmann::ordered_json&)) {
        nlohmann::ordered_json next = record;
        change(next);
        save(next);
        record = std::move(next);
    }

    mutable std::mutex mutex_;
    Settings settings_;
    AppState state_;
    // The state as this process last read or wrote its file: what state_ holds beyond it is not
    // saved yet. Guarded by mutex_, changed only with the library's lock held.
    AppState disk_;
};

} // namespace tolvane
