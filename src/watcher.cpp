/*
 * Watches directories and gathers bursts of changes into one call of a trigger. Observers made by
 * start_watcher pass each path through is_ignored_change and hand the rest to
 * DebouncedHandler::notify, which arms the single timer shared by all roots. The handler's lock
 * keeps the paused flag and the timer in step. Observer callbacks hold a reference to the handler,
 * so it must outlive them.
 */
#include "watcher.h"

#include <filesystem>

#include "logging.h"
#include "paths.h"

namespace tolvane {

namespace {
logging::Logger& watcher_log() {
    return logging::get("tolvane.watcher");
}
} // namespace

// Members are built in declaration order, so on_trigger_ is ready before the timer that calls it;
// _timer, declared last, is destroyed first.
DebouncedHandler::DebouncedHandler(std::vector<std::string> roots_, double debounce_seconds_,
                                   std::function<void()> on_trigger)
    : roots(std::move(roots_)), debounce_seconds(debounce_seconds_),
      on_trigger_(std::move(on_trigger)), _timer([this] { on_trigger_(); }) {}

void DebouncedHandler::notify() {
    std::lock_guard lock(_lock);
    if (_paused) {
        return;
    }
    // Armed under the lock, so a pause cannot slip in after the check and leave a countdown
    // running. With a 5 second delay, changes at 0 and 3 seconds fire once, at 8.
    _timer.arm(std::chrono::duration<double>(debounce_seconds));
}

void DebouncedHandler::pause() {
    std::lock_guard lock(_lock);
    _paused = true;
    _timer.cancel();
}

void DebouncedHandler::resume() {
    std::lock_guard lock(_lock);
    _paused = false;
}

bool DebouncedHandler::is_paused() const {
    std::lock_guard lock(_lock);
    return _paused;
}

bool is_ignored_change(const std::string& path) {
    // Only the last path component counts: "a/b.vdjstems" is ignored, "b.vdjstems/a.mp3" is not.
    const auto cut = path.find_last_of("/\\");
    const std::string last = cut == std::string::npos ? path : path.substr(cut + 1);
    const std::string stems = ".vdjstems";
    // The size test comes first because the subtraction would wrap around for a shorter name.
    return (last.size() >= stems.size() &&
            last.compare(last.size() - stems.size(), stems.size(), stems) == 0) ||
           last.rfind("~$", 0) == 0;
}

Observers start_watcher(DebouncedHandler& handler, const ObserverFactory& observe) {
    Observers observers;
    for (const auto& root : handler.roots) {
        std::error_code ec;
        // With the error code, a root that cannot be examined is skipped like a missing one
        // instead of throwing.
        if (!std::filesystem::is_directory(paths::to_fs(root), ec)) {
            continue;
        }
        try {
            observers.push_back(observe(root, [&handler](const std::string& path) {
                if (!path.empty() && !is_ignored_change(path)) {
                    handler.notify();
                }
            }));
        } catch (const std::exception& e) {
            watcher_log().warn("cannot watch {}: {}", root, e.what());
            continue;
        }
        watcher_log().info("watching {}", root);
    }
    return observers;
}

void stop_watcher(Observers& observers) {
    // All are told to stop before the first wait, so they can wind down together.
    for (auto& o : observers) {
        try {
            o->stop();
        } catch (...) {
        }
    }
    for (auto& o : observers) {
        try {
            // Releasing gives up ownership, so clear() below does not destroy an observer whose
            // join timed out.
            if (!o->join(std::chrono::seconds(3))) {
                // Still busy: let it finish on its own rather than wait for it here.
                o.release();
            }
        } catch (...) {
        }
    }
    observers.clear();
}

} // namespace tolvane
