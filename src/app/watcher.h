#pragma once
// Changes under the music roots become one trigger once the roots have been quiet for a while.
#include "base/timer.h"
#include "platform/notifier.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

// Where the Serato library lies now ("" for nowhere), asked at every change.
using LibraryFolder = std::function<std::string()>;

class DebouncedHandler {
public:
    // The quiet time is counted by `clock`.
    DebouncedHandler(std::vector<std::string> roots, double debounce_seconds,
                     std::function<void()> on_trigger, LibraryFolder library_folder = nullptr,
                     TimerClock& clock = real_clock());

    // One relevant change: the countdown starts afresh (dropped while paused).
    void notify();
    // Drops changes and the pending countdown until resume; resume alone fires nothing.
    void pause();
    void resume();
    bool is_paused() const;
    // When the trigger fires unless another change comes first; nothing while none is pending.
    std::optional<TimerClock::time_point> due() const;
    // False for a change that cannot change a plan; only the others reach notify.
    bool counts(const std::string& root, const std::string& path) const;

    const std::vector<std::string> roots;
    const double debounce_seconds;

private:
    std::function<void()> on_trigger_;
    LibraryFolder library_folder_;
    mutable std::mutex lock_;
    bool paused_ = false;
    OneShotTimer timer_; // fires on_trigger, outside every lock
};

using Observers = std::vector<std::unique_ptr<platform::ChangeObserver>>;
using ObserverFactory = std::function<std::unique_ptr<platform::ChangeObserver>(
    const std::string& root, platform::ChangeCallback)>;

// One observer per existing root; a root the system refuses is logged and passed over.
Observers start_watcher(DebouncedHandler& handler,
                        const ObserverFactory& observe = platform::observe_tree);
// Stops them all, then waits at most 3 seconds for each.
void stop_watcher(Observers& observers);

// True for names whose changes never count: "*.vdjstems" and "~$*".
bool is_ignored_change(const std::string& path);

// True when a change at `path`, under the watched `root`, can change a plan: not an ignored
// name, not inside the Serato library folder `library` (its saves, and the crates this program
// writes) and not inside a folder the walk never enters.
bool can_change_plan(const std::string& root, const std::string& path, const std::string& library);

} // namespace tolvane
