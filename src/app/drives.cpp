/*
 * Watches for attached drives, offers to mirror new ones and keeps mirrored ones in sync. The work
 * lives in Core, whose run loop calls tick at each interval, or sooner when a watched drive
 * reports a change. A tick compares the attached drives with known, passes the new ones to offer,
 * lets follow set up file watches for recorded drives, then syncs those whose keys are in changed.
 * Watch callbacks only add a key and wake the loop, so syncing stays on the thread that ticks. The
 * mutex guards known, changed and the stopping and ended flags, but not followed.
 */
#include "app/drives.h"

#include "base/paths.h"
#include "engine/drive_library.h"
#include "engine/serato.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace tolvane {

namespace {

logging::Logger& drives_log() {
    return logging::get("tolvane.drives");
}

// The drives attached now, by key: the same drive keeps its key under any letter, and another
// drive under a letter already seen is new.
std::map<std::string, std::string> drives_by_key(platform::DriveSource& drives) {
    std::map<std::string, std::string> out;
    for (const auto& letter : get_logical_drives(drives)) {
        out.emplace(drive_key(letter, drives), letter);
    }
    return out;
}

} // namespace

DriveMonitor::DriveMonitor(SharedRecords& records,
                           std::function<void(const std::string&)> on_synced, BaseDecider* decider,
                           double interval, platform::DriveSource& drives, ObserverFactory observe)
    : core_(std::make_shared<Core>(records, std::move(on_synced), decider, interval, drives,
                                   std::move(observe))) {
    // Drives attached at construction count as known, so the first tick does not offer them. Those
    // with a record are still followed and synced by that tick.
    for (const auto& [key, letter] : drives_by_key(drives)) {
        core_->known.insert(key);
    }
}

DriveMonitor::~DriveMonitor() {
    stop();
}

void DriveMonitor::start() {
    if (started_) {
        return;
    }
    started_ = true;
    // The thread holds its own reference to Core, so Core stays alive until run returns even if
    // the monitor is destroyed first. The decider pointer gets no such protection and has to stay
    // valid until then.
    std::thread([core = core_] { core->run(); }).detach();
}

// Only asks the thread to end and does not wait for it; a caller that needs it gone follows with
// wait_finished. Setting the flag under the mutex keeps the loop from missing it between its check
// and its sleep.
void DriveMonitor::stop() {
    {
        std::lock_guard lock(core_->mutex);
        core_->stopping = true;
    }
    core_->wake.notify_all();
}

// A monitor that was never started counts as finished, as no thread will ever set ended.
bool DriveMonitor::finished() const {
    if (!started_) {
        return true;
    }
    std::lock_guard lock(core_->mutex);
    return core_->ended;
}

void DriveMonitor::wait_finished() {
    if (!started_) {
        return;
    }
    std::unique_lock lock(core_->mutex);
    // The same condition variable also signals stop and changed drives, so the predicate filters
    // those wake-ups out. Without a stop this wait does not end.
    core_->wake.wait(lock, [this] { return core_->ended; });
}

void DriveMonitor::tick() {
    core_->tick();
}

// Walks followed without the mutex, so it must not overlap with a tick on another thread.
void DriveMonitor::settle_watches() {
    for (auto& [key, drive] : core_->followed) {
        drive.watch->settle();
    }
}

bool DriveMonitor::Core::stopped() {
    std::lock_guard lock(mutex);
    return stopping;
}

void DriveMonitor::Core::run() {
    std::unique_lock lock(mutex);
    while (!stopping) {
        // tick takes this mutex itself and may wait a long time for the user, so it runs unlocked.
        lock.unlock();
        try {
            tick();
        } catch (...) {
            // An exception leaving a thread function would end the program; logged here, it costs
            // one round only.
            logging::log_exception(drives_log(), "drive poll failed", std::current_exception());
        }
        lock.lock();
        // A change reported while tick was running is already in changed, so the predicate holds
        // and the next round starts without a pause.
        wake.wait_for(lock, std::chrono::duration<double>(interval),
                      [this] { return stopping || !changed.empty(); });
    }
    lock.unlock();
    followed.clear(); // their observers and countdowns end here, outside the lock they take
    lock.lock();
    // Set after followed is cleared, so whoever returns from wait_finished finds no observers
    // left.
    ended = true;
    wake.notify_all();
}

void DriveMonitor::Core::tick() {
    if (stopped()) {
        return;
    }
    const auto current = drives_by_key(drives);
    std::vector<std::pair<std::string, std::string>> fresh; // (key, letter)
    {
        std::lock_guard lock(mutex);
        std::set<std::string> now;
        for (const auto& [key, letter] : current) {
            if (!known.count(key)) {
                fresh.emplace_back(key, letter);
            }
            now.insert(key);
        }
        // Replaced before any offer is made, and not merely added to. A declined drive is
        // therefore not offered again while it stays attached, but a drive that was removed is new
        // when it returns.
        known = std::move(now);
    }
    std::set<std::string> mirrored_now;
    for (const auto& [key, letter] : fresh) {
        if (stopped()) {
            return;
        }
        if (offer(key, letter)) {
            mirrored_now.insert(key);
        }
    }
    // Runs before changed is collected, so a drive that follow has just queued is synced in this
    // same tick.
    follow(current, mirrored_now);
    std::set<std::string> due;
    {
        std::lock_guard lock(mutex);
        // Taking the whole set at once leaves changed empty for reports that come in during the
        // syncs; those start the next round.
        due.swap(changed);
    }
    for (const auto& key : due) {
        if (stopped()) {
            return;
        }
        // The drive may have been detached since its key was queued, in which case the key is
        // dropped.
        if (const auto it = followed.find(key); it != followed.end()) {
            sync_followed(key, it->second.letter);
        }
    }
}

void DriveMonitor::Core::follow(const std::map<std::string, std::string>& current,
                                const std::set<std::string>& mirrored_now) {
    // A drive that moved from E to F is dropped too, because its watch points at the old root; the
    // loop below then follows it anew under F and queues a sync.
    for (auto it = followed.begin(); it != followed.end();) {
        const auto now = current.find(it->first);
        it = now == current.end() || now->second != it->second.letter ? followed.erase(it)
                                                                      : std::next(it);
    }
    for (const auto& drive_at : current) {
        // Named, not bound: the lambdas below capture them.
        const std::string& key = drive_at.first;
        const std::string& letter = drive_at.second;
        if (followed.count(key) ||
            !records.read_state([&](const AppState& s) { return has_drive_record(s, key); })) {
            continue;
        }
        const std::string root = drives.root_path(letter);
        Followed drive;
        drive.letter = letter;
        drive.handler = std::make_unique<DebouncedHandler>(
            std::vector<std::string>{root},
            static_cast<double>(debounce_seconds(records.settings())),
            [this, key] {
                {
                    std::lock_guard lock(mutex);
                    changed.insert(key);
                }
                wake.notify_all();
            },
            [library = paths::native.join(root, "_Serato_")] { return library; });
        drive.watch = std::make_unique<RootWatch>(observe, nullptr);
        // The watch gets a plain pointer to the handler. Moving the Followed entry into the map
        // keeps it valid, since the unique_ptr moves and the handler itself stays in place.
        drive.watch->watch(drive.handler.get());
        followed.emplace(key, std::move(drive));
        if (!mirrored_now.count(key)) {
            // Its music may have changed while it was away.
            std::lock_guard lock(mutex);
            changed.insert(key);
        }
    }
}

// Failures are logged and reported but not rethrown, so the other drives due in the same tick
// still get their turn. A sync that changed nothing sends no message.
void DriveMonitor::Core::sync_followed(const std::string& key, const std::string& letter) {
    AppState drive_state =
        records.read_state([&](const AppState& s) { return drive_record(s, key); });
    const std::string name = drive_name(letter, drives);
    const std::string shown = paths::native.windows() ? name + "\\" : name;
    std::optional<DriveChanges> changes;
    try {
        // Saved and read again under the library's lock, so a restore of the drive in between
        // is never written over.
        changes = mirror_drive(
            letter, records.settings(), drive_state, drives_log(), drives, decider,
            drive_snapshots_dir(key),
            [&](const AppState& record) {
                records.change_state(
                    [&](AppState& state) { state["drive_libraries"][key] = record; });
            },
            [&] { return drive_record(records.current_state(), key); });
    } catch (...) {
        logging::log_exception(drives_log(), "failed to sync drive " + name,
                               std::current_exception());
        if (on_synced) {
            on_synced("Tolvane could not sync drive " + shown + " - see the log");
        }
        return;
    }
    if (changes && changes->count() > 0 && on_synced) {
        on_synced(fmt::format("Drive {} synced: {} created, {} updated, {} deleted", shown,
                              changes->created.size(), changes->updated.size(),
                              changes->deleted.size()));
    }
}

// With ["E"] remembered and a drive of key K under E on Windows, the list becomes ["K"] and the
// answer is true. Another drive found under E later matches nothing and is offered as new.
bool DriveMonitor::Core::mirrored_before(const std::string& key, const std::string& letter) {
    const auto already = mirrored_drives(records.state());
    if (std::find(already.begin(), already.end(), key) != already.end()) {
        return true;
    }
    // A letter remembered by an older version is taken, on Windows, for the drive found under it
    // first, which it then knows by its key. Elsewhere letters only counted mounts: such an
    // entry names no drive.
    if (!paths::native.windows() || key == letter ||
        std::find(already.begin(), already.end(), letter) == already.end()) {
        return false;
    }
    try {
        records.change_state([&](AppState& state) {
            auto list = mirrored_drives(state);
            std::replace(list.begin(), list.end(), letter, key);
            state["mirrored_drives"] = list;
        });
    } catch (...) {
        logging::log_exception(drives_log(), "cannot save the mirrored drives",
                               std::current_exception());
    }
    // Also true when saving failed: the drive counts as mirrored for now, and the old entry is
    // converted on a later try.
    return true;
}

// Returns true only if crates were written, which tells follow that the drive needs no further
// sync in this tick. Without a decider nobody is asked and the drive is mirrored straight away.
bool DriveMonitor::Core::offer(const std::string& key, const std::string& letter) {
    const int type = drive_type(letter, drives);
    if (type != DRIVE_REMOVEABLE && type != DRIVE_FIXED) {
        return false;
    }
    if (mirrored_before(key, letter)) {
        return false;
    }
    const std::string name = drive_name(letter, drives);
    if (decider) {
        const std::string answer = decider->allow_drive(name);
        if (answer == "skip_all") {
            try {
                bool added = false;
                records.change_settings([&](Settings& cfg) {
                    if (!cfg.contains("skip_drives") || !cfg["skip_drives"].is_array()) {
                        // A missing or malformed list starts from "C", so the new key is added
                        // beside that entry and does not stand alone.
                        cfg["skip_drives"] = nlohmann::ordered_json::array({"C"});
                    }
                    const auto skip = skip_drives(cfg);
                    if (std::find(skip.begin(), skip.end(), key) == skip.end()) {
                        cfg["skip_drives"].push_back(key);
                        added = true;
                    }
                });
                if (added) {
                    drives_log().info("drive {} added to skip list", name);
                }
            } catch (...) {
                logging::log_exception(drives_log(), "cannot save the skip list",
                                       std::current_exception());
            }
            // The refusal holds for this attachment even if the skip list could not be saved.
            return false;
        }
        // Nothing is stored for a plain skip, so the question returns when the drive is attached
        // again.
        if (answer == "skip") {
            return false;
        }
    }
    // Stays empty if mirror_drive gives no result, and holds created and updated crates together
    // otherwise. Deletions alone do not count as mirrored.
    std::optional<std::vector<std::string>> written;
    try {
        AppState drive_state = nlohmann::ordered_json::object();
        const auto changes = mirror_drive(letter, records.settings(), drive_state, drives_log(),
                                          drives, decider, drive_snapshots_dir(key));
        if (changes) {
            written = changes->created;
            written->insert(written->end(), changes->updated.begin(), changes->updated.end());
        }
        if (written && !written->empty()) {
            // Both entries go into one change: the key in mirrored_drives prevents another offer,
            // and the record under drive_libraries is what later syncs start from.
            records.change_state([&](AppState& state) {
                auto list = mirrored_drives(state);
                list.push_back(key);
                state["mirrored_drives"] = list;
                state["drive_libraries"][key] = drive_state;
            });
        }
    } catch (...) {
        logging::log_exception(drives_log(), "failed to mirror drive " + name,
                               std::current_exception());
        return false;
    }
    if (written && !written->empty() && on_synced) {
        on_synced(paths::native.windows()
                      ? fmt::format("Mirrored drive {}\\ ({} crates)", name, written->size())
                      : fmt::format("Mirrored drive {} ({} crates)", name, written->size()));
    }
    return written && !written->empty();
}

} // namespace tolvane
