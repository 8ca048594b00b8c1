#pragma once
// What a watcher told, seen from a test: the changes passed to the handler and the roots a
// RootWatch said it was not watching.
#include "app/watcher.h"
#include "base/paths.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace tolvane::testing {

// Only keeps a broken watcher from holding up the suite; nothing waits this long when it works.
inline constexpr std::chrono::seconds kWatchLimit{20};

// The names of the changes the handler has been told of, in order: the system's change notifier
// seen from the test.
class ToldChanges {
public:
    ObserverFactory observe() {
        return [this](const std::string& root, platform::ChangeCallback tell) {
            return platform::observe_tree(root, [this, tell](const std::string& path) {
                tell(path);
                std::lock_guard lock(mutex_);
                names_.push_back(paths::native.last_component(path));
                changed_.notify_all();
            });
        };
    }
    // Waits until the handler has been told of a change to an entry of this name.
    bool wait_for(const std::string& name) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kWatchLimit, [&] {
            return std::find(names_.begin(), names_.end(), name) != names_.end();
        });
    }
    // The same, waiting at most `limit`.
    bool wait_for_at_most(const std::string& name, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            return std::find(names_.begin(), names_.end(), name) != names_.end();
        });
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return names_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> names_;
};

// What a RootWatch has told: the roots not watched, each time it told it.
class ToldStatus {
public:
    RootWatch::StatusCallback callback() {
        return [this](std::uint64_t, const std::vector<UnwatchedRoot>& unwatched) {
            std::lock_guard lock(mutex_);
            std::vector<std::string> paths;
            for (const auto& r : unwatched) {
                paths.push_back(r.path);
            }
            told_.push_back(paths);
            changed_.notify_all();
        };
    }
    // Waits until the last status told names exactly these roots as not watched.
    bool wait_for(const std::vector<std::string>& unwatched) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kWatchLimit,
                                 [&] { return !told_.empty() && told_.back() == unwatched; });
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return told_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::vector<std::string>> told_;
};

} // namespace tolvane::testing
