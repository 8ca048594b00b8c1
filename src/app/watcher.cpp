/*
 * Turns file changes under the music roots into one debounced trigger and keeps an observer on the
 * roots that are present. An observer's callback asks counts(), which rests on can_change_plan,
 * and only a change that passes reaches notify() and restarts the timer. RootWatch arms and stops
 * observers on its own worker: watch() and look_now() merely set fields under mutex_ and wake it,
 * and run() then calls reconcile() with that lock released. The slots and the last reported status
 * belong to the worker alone. Observer callbacks keep a reference to the handler, so it has to
 * outlive its observers.
 */
#include "app/watcher.h"

#include "appdata/logging.h"
#include "base/paths.h"
#include "engine/crates.h"

#include <filesystem>
#include <optional>
#include <utility>

namespace tolvane {

namespace {
logging::Logger& watcher_log() {
    return logging::get("tolvane.watcher");
}
} // namespace

// The timer's callback uses on_trigger_ through `this`. timer_ is declared last, so it is built
// after on_trigger_ and destroyed before it.
DebouncedHandler::DebouncedHandler(std::vector<std::string> roots_, double debounce_seconds_,
                                   std::function<void()> on_trigger, LibraryFolder library_folder,
                                   TimerClock& clock)
    : roots(std::move(roots_)), debounce_seconds(debounce_seconds_),
      on_trigger_(std::move(on_trigger)), library_folder_(std::move(library_folder)),
      timer_([this] { on_trigger_(); }, clock) {}

// The paused flag is read and the timer armed under one lock, so no change can arm a countdown
// behind a pause(). With a quiet time of 5 seconds, changes at 0, 3 and 4 seconds give one trigger
// at 9.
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

// Without a library_folder_ callback the library is empty, which switches off the library test in
// can_change_plan.
bool DebouncedHandler::counts(const std::string& root, const std::string& path) const {
    return can_change_plan(root, path, library_folder_ ? library_folder_() : std::string());
}

// Only the last name in the path is tested, and both kinds of slash end a folder name on every
// platform. For "Music\~$list.txt" that name is "~$list.txt", which is ignored.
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
    // "." is the folder itself and gives an empty list, which callers tell apart from nothing
    // (outside). "/m/House/a.mp3" below "/m" gives "House" and "a.mp3".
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
    // The whole component is compared, so a folder whose name merely begins with two dots still
    // lies inside.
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
    // An empty list means the library is the root itself, which must not silence the root either.
    // With root "/m" and library "/m/Lib", changes to "/m/Lib" and to anything below it are
    // dropped.
    if (library_below_root && !library_below_root->empty() && components_below(path, library)) {
        return false;
    }
    const auto below_root = components_below(path, root);
    // A change to the root itself, or one reported outside it, cannot be ruled out by folder
    // names, so it counts.
    if (!below_root || below_root->empty()) {
        return true;
    }
    // Tests the parent folders only: of "House", "Deep" and "a.mp3" it looks at the first two and
    // leaves the last to the test below.
    for (std::size_t i = 0; i + 1 < below_root->size(); ++i) {
        if (is_ignored_folder((*below_root)[i])) {
            return false;
        }
    }
    // The last one is skipped only as a folder: a file may begin with "_". A folder deleted
    // already cannot be told from a file, so it counts.
    std::error_code ec;
    // The disk is asked only when the name is one the walk skips. A failed lookup reads as "not a
    // folder", so the change counts.
    return !(is_ignored_folder(below_root->back()) &&
             std::filesystem::is_directory(paths::to_fs(path), ec));
}

// Missing roots are passed over without a log line and are not looked for again here; RootWatch is
// what retries. The handler must outlive the observers returned.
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
    // All are told to stop before any is waited for, so they wind down side by side. An exception
    // from one must not keep the rest from being stopped.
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
    // Destroys the observers still owned; one that was released above is no longer in its pointer
    // and is not touched.
    observers.clear();
}

// ---- keeping the roots watched ----

namespace {

// Stops one observer and waits for it, at most 3 seconds.
void stop_observer(std::unique_ptr<platform::ChangeObserver>& observer) {
    if (!observer) {
        return;
    }
    try {
        observer->stop();
        if (!observer->join(std::chrono::seconds(3))) {
            observer.release(); // still busy: it finishes on its own
        }
    } catch (...) {
    }
    observer.reset();
}

} // namespace

// worker_ is declared last, so its thread starts only after every field that run() uses has been
// built.
RootWatch::RootWatch(ObserverFactory observe, StatusCallback on_status, double poll_seconds,
                     TimerClock& clock)
    : observe_(std::move(observe)), on_status_(std::move(on_status)), poll_seconds_(poll_seconds),
      poll_([this] { look_now(); }, clock), worker_([this] { run(); }) {}

RootWatch::~RootWatch() {
    {
        std::lock_guard lock(mutex_);
        quitting_ = true;
    }
    wake_.notify_all();
    worker_.join();
    // Cancelled after the join, because reconcile() on the worker arms this timer and could
    // otherwise arm it again after the cancel.
    poll_.cancel();
}

// A newer request replaces one the worker has not yet picked up. If 4 and 5 arrive while it serves
// 3, only 5 is carried out and done_ goes from 3 to 5.
std::uint64_t RootWatch::watch(DebouncedHandler* handler) {
    std::uint64_t request = 0;
    {
        std::lock_guard lock(mutex_);
        handler_ = handler;
        request = ++asked_;
    }
    wake_.notify_all();
    return request;
}

void RootWatch::settle() {
    std::unique_lock lock(mutex_);
    const std::uint64_t wanted = asked_;
    // `wanted` is fixed at the call, so later requests do not prolong the wait, and ">=" is needed
    // because done_ can skip numbers.
    done_changed_.wait(lock, [&] { return done_ >= wanted || quitting_; });
}

void RootWatch::look_now() {
    {
        std::lock_guard lock(mutex_);
        look_ = true;
    }
    wake_.notify_all();
}

void RootWatch::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quitting_ || asked_ != done_ || look_; });
        if (quitting_) {
            break;
        }
        const std::uint64_t request = asked_;
        DebouncedHandler* handler = handler_;
        // Cleared before the roots are looked at, so a look asked for during reconcile() brings
        // another round.
        look_ = false;
        // The lock is let go because the status callback may take the lock of a caller that is
        // inside watch(), as the supervisor's does, and observer callbacks take mutex_ in
        // look_now().
        lock.unlock();
        reconcile(request, handler);
        lock.lock();
        // Takes the number that was served, not asked_, so a request made meanwhile still wakes
        // the loop. The status has been told by now, which settle() relies on.
        done_ = request;
        done_changed_.notify_all();
    }
    lock.unlock();
    for (auto& slot : slots_) {
        stop_observer(slot.observer);
    }
    slots_.clear();
    lock.lock();
    done_changed_.notify_all();
}

void RootWatch::arm(Slot& slot, DebouncedHandler& handler) {
    std::error_code ec;
    if (!std::filesystem::is_directory(paths::to_fs(slot.root), ec)) {
        // An empty refusal marks the root as missing rather than refused by the system.
        slot.refusal.clear();
        slot.was_unwatched = true;
        return;
    }
    try {
        slot.observer =
            observe_(slot.root, [this, &handler, root = slot.root](const std::string& path) {
                if (handler.counts(root, path)) {
                    handler.notify();
                }
                if (path == root) {
                    look_now(); // the root itself changed: it may have gone
                }
            });
    } catch (const std::exception& e) {
        // A refused root is tried again at each poll, so the same reason is logged once and not
        // every few seconds.
        if (slot.refusal != e.what()) {
            watcher_log().warn("cannot watch {}: {}", slot.root, e.what());
        }
        slot.refusal = e.what();
        slot.was_unwatched = true;
        return;
    }
    watcher_log().info("watching {}", slot.root);
    slot.refusal.clear();
    // Reads and clears the flag in one step, so each return of the root counts as one change. On a
    // handler's first arming the flag is false and nothing is notified.
    if (std::exchange(slot.was_unwatched, false)) {
        handler.notify(); // back, or there at last: what it holds now is a change
    }
}

void RootWatch::reconcile(std::uint64_t request, DebouncedHandler* handler) {
    if (handler != watched_) {
        for (auto& slot : slots_) {
            stop_observer(slot.observer);
        }
        slots_.clear();
        watched_ = handler;
        if (handler) {
            for (const auto& root : handler->roots) {
                slots_.push_back(Slot{root, nullptr, false, ""});
            }
        }
        // The first arming of a handler is no change: missing roots become changes when they
        // appear.
        for (auto& slot : slots_) {
            // slots_ is empty when there is no handler, so the null pointer is never followed
            // here.
            arm(slot, *handler);
        }
    } else if (handler) {
        for (auto& slot : slots_) {
            if (slot.observer && slot.observer->lost()) {
                watcher_log().info("stopped watching {}: the folder is gone", slot.root);
                stop_observer(slot.observer);
                slot.was_unwatched = true;
                // Its going is a change (its crates are kept), whether or not the system told
                // of it: a folder moved away goes on being read on Windows.
                handler->notify();
            }
            // Also takes a slot emptied just above, so a folder put in the lost one's place is
            // watched in the same round.
            if (!slot.observer) {
                arm(slot, *handler);
            }
        }
    }
    if (!handler) {
        return;
    }
    std::vector<UnwatchedRoot> unwatched;
    for (const auto& slot : slots_) {
        if (!slot.observer) {
            unwatched.push_back({slot.root, slot.refusal});
        }
    }
    // The timer fires once, so each round arms the next, even with all roots watched: that is how
    // a lost root is noticed without an event.
    if (!slots_.empty()) {
        poll_.arm(std::chrono::duration<double>(poll_seconds_));
    }
    // A new request is answered even if its list equals the last one; a poll under the same
    // request tells only a difference.
    if (request != reported_request_ || unwatched != reported_) {
        reported_request_ = request;
        reported_ = unwatched;
        if (on_status_) {
            on_status_(request, unwatched);
        }
    }
}

} // namespace tolvane
