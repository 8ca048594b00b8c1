#pragma once
// Changes under the music roots become one trigger once the roots have been quiet for a while.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/notifier.h"
#include "timer.h"

namespace tolvane {

class DebouncedHandler {
public:
    DebouncedHandler(std::vector<std::string> roots, double debounce_seconds,
                     std::function<void()> on_trigger);

    // One relevant change: the countdown starts afresh (dropped while paused).
    void notify();
    // Drops changes and the pending countdown until resume; resume alone fires nothing.
    void pause();
    void resume();
    bool is_paused() const;

    const std::vector<std::string> roots;
    const double debounce_seconds;

private:
    std::function<void()> on_trigger_;
    mutable std::mutex _lock;
    bool _paused = false;
    OneShotTimer _timer; // fires on_trigger, outside every lock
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

} // namespace tolvane
