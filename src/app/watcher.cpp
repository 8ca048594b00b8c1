#include "app/watcher.h"

#include "appdata/logging.h"
#include "base/paths.h"
#include "engine/crates.h"

#include <filesystem>
#include <optional>

namespace tolvane {

namespace {
logging::Logger& watcher_log() {
    return logging::get("tolvane.watcher");
}
} // namespace

DebouncedHandler::DebouncedHandler(std::vector<std::string> roots_, double debounce_seconds_,
                                   std::function<void()> on_trigger, LibraryFolder library_folder,
                                   TimerClock& clock)
    : roots(std::move(roots_)), debounce_seconds(debounce_seconds_),
      on_trigger_(std::move(on_trigger)), library_folder_(std::move(library_folder)),
      timer_([this] { on_trigger_(); }, clock) {}

void DebouncedHandler::notify() {
    std::lock_guard lock(lock_);
    if (paused_) {
        return;
    }
    timer_.arm(std::chrono::duration<double>(debounce_seconds));
}

void DebouncedHandler::pause() {
    std::lock_guard lock(lock_);
    paused_ = true;
    timer_.cancel();
}

void DebouncedHandler::resume() {
    std::lock_guard lock(lock_);
    paused_ = false;
}

bool DebouncedHandler::is_paused() const {
    std::lock_guard lock(lock_);
    return paused_;
}

std::optional<TimerClock::time_point> DebouncedHandler::due() const {
    return timer_.due();
}

bool DebouncedHandler::counts(const std::string& root, const std::string& path) const {
    return can_change_plan(root, path, library_folder_ ? library_folder_() : std::string());
}

bool is_ignored_change(const std::string& path) {
    const auto cut = path.find_last_of("/\\");
    const std::string last = cut == std::string::npos ? path : path.substr(cut + 1);
    const std::string stems = ".vdjstems";
    return (last.size() >= stems.size() &&
            last.compare(last.size() - stems.size(), stems.size(), stems) == 0) ||
           last.rfind("~$", 0) == 0;
}

namespace {

// The components of `path` below `folder`; nothing when it does not lie inside it.
std::optional<std::vector<std::string>> components_below(const std::string& path,
                                                         const std::string& folder) {
    const auto rel = paths::native.relative(path, folder);
    if (!rel) {
        return std::nullopt;
    }
    std::vector<std::string> parts;
    if (*rel != ".") {
        std::size_t at = 0;
        for (;;) {
            const auto cut = rel->find(paths::native.separator(), at);
            parts.push_back(rel->substr(at, cut == std::string::npos ? cut : cut - at));
            if (cut == std::string::npos) {
                break;
            }
            at = cut + 1;
        }
    }
    if (!parts.empty() && parts.front() == "..") {
        return std::nullopt;
    }
    return parts;
}

} // namespace

bool can_change_plan(const std::string& root, const std::string& path, const std::string& library) {
    if (path.empty() || is_ignored_change(path)) {
        return false;
    }
    // Only a library below the root: one that holds the root would make the watcher deaf.
    const auto library_below_root =
        library.empty() ? std::nullopt : components_below(library, root);
    if (library_below_root && !library_below_root->empty() && components_below(path, library)) {
        return false;
    }
    const auto below_root = components_below(path, root);
    if (!below_root || below_root->empty()) {
        return true;
    }
    for (std::size_t i = 0; i + 1 < below_root->size(); ++i) {
        if (is_ignored_folder((*below_root)[i])) {
            return false;
        }
    }
    // The last one is skipped only as a folder: a file may begin with "_". A folder deleted
    // already cannot be told from a file, so it counts.
    std::error_code ec;
    return !(is_ignored_folder(below_root->back()) &&
             std::filesystem::is_directory(paths::to_fs(path), ec));
}

Observers start_watcher(DebouncedHandler& handler, const ObserverFactory& observe) {
    Observers observers;
    for (const auto& root : handler.roots) {
        std::error_code ec;
        if (!std::filesystem::is_directory(paths::to_fs(root), ec)) {
            continue;
        }
        try {
            observers.push_back(observe(root, [&handler, root](const std::string& path) {
                if (handler.counts(root, path)) {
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
    for (auto& o : observers) {
        try {
            o->stop();
        } catch (...) {
        }
    }
    for (auto& o : observers) {
        try {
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
