// The controller's commands that the window starts besides syncing: preview and its apply, clean
// rebuild, duplicates, snapshots and settings.
#include "app/controller.h"
#include "app/decisions.h"
#include "appdata/config.h"
#include "appdata/library_lock.h"
#include "appdata/logging.h"
#include "engine/drive_library.h"
#include "engine/restore.h"

#include <fmt/format.h>

#include <string>
#include <utility>

namespace tolvane {

// Commands that start work ask this first, on the caller's thread, so that no new thread or
// scheduler run begins after shutdown. It looks at one moment only and does not stop work already
// begun. `what` just names the command in the log.
bool Controller::refused_while_exiting(const char* what) {
    if (!exiting()) {
        return false;
    }
    logging::program().info("{} ignored: shutting down", what);
    return true;
}

// ---- preview ----

void Controller::preview() {
    if (refused_while_exiting("preview")) {
        return;
    }
    // The preview's result is not used here, unlike in carry_out, which prints it.
    in_background([this] { scheduler_.preview(); });
}

void Controller::apply_preview() {
    if (refused_while_exiting("apply preview")) {
        return;
    }
    scheduler_.apply_preview();
}

void Controller::clean_rebuild() {
    if (refused_while_exiting("clean rebuild")) {
        return;
    }
    scheduler_.clean_rebuild();
}

// ---- duplicates ----

void Controller::scan_duplicates(bool deep) {
    if (refused_while_exiting("duplicate scan")) {
        return;
    }
    in_background([this, deep] { scan_duplicates_worker(deep); });
}

// Reads the crates without taking the crate folder's turn, so it does not wait for a running sync.
// A failed scan is only logged: no event is posted, so an empty list is never mistaken for a scan
// that found nothing.
void Controller::scan_duplicates_worker(bool deep) {
    std::vector<DuplicateGroup> groups;
    try {
        groups = scan_subcrates(serato_subcrates(records_.settings()), deep);
    } catch (...) {
        logging::log_exception(logging::program(), "duplicate scan failed",
                               std::current_exception());
        return;
    }
    post(DuplicatesScanned{std::make_shared<const std::vector<DuplicateGroup>>(std::move(groups))});
}

void Controller::remove_duplicates(const Removals& removals) {
    if (refused_while_exiting("duplicate removal")) {
        return;
    }
    // Both captures are copies that live as long as the thread's work; the caller's `removals` may
    // be gone by then.
    in_background([this, removals] { remove_duplicates_worker(removals); });
}

// Refuses outright while Serato runs, with no question and no queueing. Otherwise it removes
// within the crate folder's turn, tells the window to look again whatever happened, and sums up in
// one text only when the removal went through.
void Controller::remove_duplicates_worker(const Removals& removals) {
    if (serato_is_running(records_.settings())) {
        notify("Close Serato before removing duplicates");
        return;
    }
    bool removed = false;
    RemovalOutcome outcome;
    scheduler_.with_crate_folder([&] {
        const Settings cfg = records_.settings();
        AppState merged = records_.state(); // what the shared state has of this removal so far
        // The removal edits `state`, while `merged` follows what has already reached the shared
        // records. Their difference is what is still unsaved, so the two copies must start out
        // equal.
        AppState state = merged;
        try {
            // A change like a sync: one writer at a time, from the state as the file holds it
            // now, a snapshot first, the excluded tracks saved before any crate changes.
            outcome =
                remove_duplicates_and_save(cfg, state, removals, records_.merging_save(merged),
                                           records_.merging_reload(merged));
            removed = true;
        } catch (...) {
            // Taken before keep_unsaved runs, so that the log entry tells of the removal's own
            // failure.
            const auto failure = std::current_exception();
            // Hands over what reached `state` but not the shared records; it would otherwise be
            // lost with these local copies.
            records_.keep_unsaved(merged, state);
            logging::log_exception(logging::program(), "duplicate removal failed", failure);
            notify("Duplicate removal failed");
        }
    });
    // The crates may have changed even when the removal failed part-way: the tab looks again.
    post(RemovedTracksChanged{std::make_shared<const std::vector<RemovedTrack>>(removed_tracks()),
                              true});
    if (!removed) {
        return;
    }
    // The number asked for, not the number found.
    std::size_t count = 0;
    // Adds up crate by crate: 3 tracks under one crate and 2 under another give 5, and a track
    // listed under both counts twice.
    for (const auto& [crate, tracks] : removals) {
        count += tracks.size();
    }
    std::string text = fmt::format("Removed {} duplicate reference(s) from crates", count);
    const auto& failures = outcome.merged.failures;
    // A single failure is told with its crate and reason; with 3 of them the text says only "3
    // crates could not be changed" and points to the log.
    if (failures.size() == 1) {
        text += fmt::format("; {} could not be changed: {}", failures.front().first,
                            failures.front().second);
    } else if (failures.size() > 1) {
        text += fmt::format("; {} crates could not be changed - see the Log tab", failures.size());
    }
    logging::program().info(text);
    notify(text);
    post_status("sync", text);
}

std::vector<RemovedTrack> Controller::removed_tracks() const {
    // The qualifier is needed: inside the class the plain name finds this member, which takes no
    // argument, and hides the free function.
    return records_.read_state([](const AppState& s) { return tolvane::removed_tracks(s); });
}

void Controller::restore_removed_tracks(const std::vector<RemovedTrack>& tracks) {
    if (refused_while_exiting("restore of removed tracks")) {
        return;
    }
    // Works like the duplicate removal, with the same pair of state copies and the same turn at
    // the crate folder, but without a look at Serato, since the tracks return to their crates only
    // with the next sync.
    in_background([this, tracks] {
        scheduler_.with_crate_folder([&] {
            const Settings cfg = records_.settings();
            AppState merged = records_.state();
            AppState state = merged;
            try {
                // The message gives the number the engine answers, which need not be the number of
                // tracks asked for.
                const int restored = tolvane::restore_removed_tracks(
                    cfg, state, tracks, records_.merging_save(merged),
                    records_.merging_reload(merged));
                post_status("sync", fmt::format("Restored {} removed track(s); the next sync "
                                                "puts them back in their crates",
                                                restored));
            } catch (...) {
                records_.keep_unsaved(merged, state);
                logging::log_exception(logging::program(), "restoring removed tracks failed",
                                       std::current_exception());
                notify("Restoring removed tracks failed");
            }
        });
        // Posted after success and failure alike, with the list as the records now have it. The
        // flag is false here and true after a duplicate removal, where the crates themselves may
        // have changed.
        post(RemovedTracksChanged{
            std::make_shared<const std::vector<RemovedTrack>>(removed_tracks()), false});
    });
}

// ---- snapshots ----

std::vector<SnapshotEntry> Controller::list_versions() const {
    return records_.read_state([](const AppState& s) { return list_snapshots(s); });
}

Versions Controller::versions() const {
    // A copy: the disk is read with no lock of the records held.
    return find_versions(records_.settings(), records_.state(), *services_.drives);
}

void Controller::restore(std::optional<std::int64_t> build) {
    if (refused_while_exiting("restore")) {
        return;
    }
    in_background([this, build] { restore_worker(build); });
}

void Controller::restore_worker(std::optional<std::int64_t> build) {
    // The number travels as text, 42 as "42", because restore_here also serves the command line's
    // parsed argument; no build stays no build. The returned run can be dropped, as restore_here
    // has already told the window and the tray.
    restore_here(build ? std::optional<std::string>(std::to_string(*build)) : std::nullopt);
}

// May wait on the caller's thread for the DJ's answer, so it belongs on a worker. Both restores
// call it before anything else; restore_here does so before taking the crate folder's turn, so an
// open question does not hold up other writers. Without a decider there is nobody to ask, and a
// running Serato is a refusal.
bool Controller::serato_stops_restore() {
    if (!serato_is_running(records_.settings())) {
        return false;
    }
    if (!decider_) {
        notify("Close Serato before restoring");
        return true;
    }
    // "wait" cancels here too: a restore is never queued. Serato closing while the question is
    // open lets it go ahead.
    const SeratoAnswer answer = scheduler_.ask_serato();
    if (answer != SeratoAnswer::sync && answer != SeratoAnswer::not_running) {
        notify("Restore cancelled - close Serato first");
        return true;
    }
    return false;
}

void Controller::restore_drive(const std::string& key, std::int64_t build) {
    if (refused_while_exiting("restore")) {
        return;
    }
    in_background([this, key, build] {
        // The key is looked up when the work runs, giving the letter the drive has at that moment.
        const auto letter = attached_drive(key, *services_.drives);
        if (!letter) {
            notify("Drive " + key + " is not attached - attach it to restore its crates");
            return;
        }
        restore_drive_here(*letter, std::to_string(build));
    });
}

Controller::RestoreRun Controller::restore_drive_here(const std::string& letter,
                                                      const std::optional<std::string>& build) {
    RestoreRun run;
    if (serato_stops_restore()) {
        run.serato_refused = true;
        return run;
    }
    const std::string shown = shown_drive_name(letter, *services_.drives);
    run.outcome = restore_drive_and_save(
        letter, records_.state(), build,
        [&](const std::string& key, const AppState& record) {
            // Replaces only this drive's entry, in the shared state as it stands now and not in
            // the copy passed above, so changes made elsewhere in the meantime are kept.
            records_.change_state([&](AppState& s) { s["drive_libraries"][key] = record; });
        },
        [&] { return records_.current_state(); }, *services_.drives);
    const RestoreOutcome& outcome = run.outcome;
    if (!outcome.restored) {
        // A refusal already explains itself and is shown as it is; any other error gets the prefix
        // that says what failed.
        notify(outcome.refused ? outcome.error : "Restore failed: " + outcome.error);
        return run;
    }
    notify("Drive " + shown + " restored to build " + build_label(outcome.restored->build));
    return run;
}

Controller::RestoreRun Controller::restore_here(const std::optional<std::string>& build) {
    RestoreRun run;
    if (serato_stops_restore()) {
        run.serato_refused = true;
        return run;
    }
    RestoreOutcome& outcome = run.outcome;
    scheduler_.with_crate_folder([&] {
        const Settings cfg = records_.settings();
        AppState merged = records_.state(); // what the shared state has of this restore so far
        AppState state = merged;
        outcome = restore_and_save(cfg, state, build, records_.merging_save(merged),
                                   records_.merging_reload(merged));
        // A failed restore is recognised by its outcome having no restored build, where the
        // duplicate removal relies on a catch block.
        if (!outcome.restored) {
            // What could not be saved stays recorded for the next save.
            records_.keep_unsaved(merged, state);
        }
    });
    if (!outcome.restored) {
        notify(outcome.refused ? outcome.error : "Restore failed: " + outcome.error);
        return run;
    }
    const SnapshotEntry& restored = *outcome.restored;
    // Only a restore of the main crate folder posts this event; restore_drive_here tells of its
    // success by notification alone.
    post(Restored{restored.build});
    notify("Subcrates restored to build " + build_label(restored.build));
    return run;
}

// ---- settings ----

void Controller::save_settings(const nlohmann::ordered_json& changes) {
    records_.change_settings([&](Settings& cfg) {
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            cfg[it.key()] = it.value();
        }
    });
    if (!is_paused()) {
        // start_watch_locked expects the supervisor to be held, and `hold` keeps it so to the end
        // of this block.
        auto hold = watch_->hold();
        start_watch_locked();
    }
    logging::program().info("settings saved");
}

// Each call gets a serial, and the serials decide which preferences win. A `now` call writes on
// the caller's thread; any other leaves its preferences in the single waiting slot, replacing what
// was there, for one worker to write.
void Controller::save_ui_preferences(nlohmann::ordered_json ui, bool now) {
    std::uint64_t serial = 0;
    {
        std::lock_guard lock(ui_prefs_mutex_);
        // Given out under the lock, so a higher serial means a later call.
        serial = ++ui_prefs_serial_;
        if (now) {
            ui_prefs_waiting_.reset(); // this one is newer
        } else {
            ui_prefs_waiting_ = std::make_pair(serial, std::move(ui));
            // Sets the flag and learns its old value in one step, so at most one worker runs at a
            // time.
            if (std::exchange(ui_prefs_saving_, true)) {
                return; // the running save writes it next
            }
        }
    }
    // A save never puts back preferences older than the ones already written.
    const auto write = [this](std::uint64_t serial, const nlohmann::ordered_json& prefs) {
        try {
            records_.change_settings([&](Settings& cfg) {
                // Taken inside change_settings, while `write` itself is called with this mutex
                // free, so the two locks are never nested the other way round here.
                std::lock_guard lock(ui_prefs_mutex_);
                // If the worker still carries serial 4 when a `now` call has written 5, the test 4
                // > 5 fails and the older preferences are dropped.
                if (serial > ui_prefs_written_) {
                    ui_prefs_written_ = serial;
                    cfg["ui"] = prefs;
                }
            });
        } catch (...) {
            // The preferences stay in memory; the next save writes them.
        }
    };
    if (now) {
        write(serial, ui);
        return;
    }
    // `write` is captured by copy because the worker outlives this call.
    in_background([this, write] {
        while (true) {
            std::pair<std::uint64_t, nlohmann::ordered_json> next;
            {
                std::lock_guard lock(ui_prefs_mutex_);
                if (!ui_prefs_waiting_) {
                    // Cleared under the same lock that found the slot empty. A call coming earlier
                    // has its preferences picked up by this loop; one coming later sees false and
                    // starts a new worker, so none are left waiting.
                    ui_prefs_saving_ = false;
                    return;
                }
                next = std::move(*ui_prefs_waiting_);
                ui_prefs_waiting_.reset();
            }
            // Runs after the block above has released the mutex; `write` locks it again, and a
            // std::mutex must not be locked twice by one thread.
            write(next.first, next.second);
        }
    });
}

Settings Controller::reload_config() {
    // Passes the loading as a function, so the file is read within reload_settings and not ahead
    // of it.
    return records_.reload_settings([] { return load_config(); });
}

} // namespace tolvane
