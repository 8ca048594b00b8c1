#pragma once
// Changes under the music roots become one trigger once the roots have been quiet for a while.
#include "base/timer.h"
#include "platform/notifier.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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

// A root that is not being watched: missing (not a folder at its path now), or refused by the
// system (with its reason).
struct UnwatchedRoot {
    std::string path;
    std::string refusal; // "" when the folder is missing
    bool operator==(const UnwatchedRoot&) const = default;
};

// Keeps an observer on every present root of the handler it is given, on a worker thread of its
// own, so that arming a large tree never holds up the caller. A root that went away (deleted,
// moved, its drive unmounted, another folder put in its place) is let go at once; a missing root
// is looked for every `poll_seconds` and watched again once it is there, which counts as a
// change (its music may differ from what the crates hold).
class RootWatch {
public:
    // Told on the worker, outside every lock of this object: the request it served (as `watch`
    // answered it) and the roots not watched then. Once per request when its roots are armed,
    // and again whenever the roots not watched change.
    using StatusCallback =
        std::function<void(std::uint64_t request, const std::vector<UnwatchedRoot>& unwatched)>;

    RootWatch(ObserverFactory observe, StatusCallback on_status, double poll_seconds = 3.0,
              TimerClock& clock = real_clock());
    // Stops every observer (waiting for each at most 3 seconds) and ends the worker.
    ~RootWatch();
    RootWatch(const RootWatch&) = delete;
    RootWatch& operator=(const RootWatch&) = delete;

    // From now on watches the roots of `handler` (none: nothing), which must outlive this object
    // or the next call. Returns at once with the number of this request.
    std::uint64_t watch(DebouncedHandler* handler);
    // Waits until the worker has carried out every request made before the call.
    void settle();

private:
    struct Slot {
        std::string root;
        std::unique_ptr<platform::ChangeObserver> observer;
        bool was_unwatched = false; // a later arming is the root coming back
        std::string refusal;
    };
    void run();
    // Brings the observers in line with `handler`; the worker's thread only.
    void reconcile(std::uint64_t request, DebouncedHandler* handler);
    void arm(Slot& slot, DebouncedHandler& handler);
    // Asks the worker to look at the roots now.
    void look_now();

    ObserverFactory observe_;
    StatusCallback on_status_;
    const double poll_seconds_;

    std::mutex mutex_; // guards the requests below
    std::condition_variable wake_;
    std::condition_variable done_changed_;
    DebouncedHandler* handler_ = nullptr;
    std::uint64_t asked_ = 0;
    std::uint64_t done_ = 0;
    bool look_ = false;
    bool quitting_ = false;

    // The worker's own.
    DebouncedHandler* watched_ = nullptr;
    std::vector<Slot> slots_;
    std::uint64_t reported_request_ = 0;
    std::vector<UnwatchedRoot> reported_;

    OneShotTimer poll_; // after the fields its callback uses
    std::thread worker_;
};

// True for names whose changes never count: "*.vdjstems" and "~$*".
bool is_ignored_change(const std::string& path);

// True when a change at `path`, under the watched `root`, can change a plan: not an ignored
// name, not inside the Serato library folder `library` (its saves, and the crates this program
// writes) and not inside a folder the walk never enters.
bool can_change_plan(const std::string& root, const std::string& path, const std::string& library);

} // namespace tolvane
