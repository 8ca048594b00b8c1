#pragma once
// A whole sync, the one way every caller runs it (the command line, the desktop's sync, preview
// and clean rebuild, the first start, drive mirroring): build the plan, read the crates there,
// decide whether stale crates may go, report, snapshot and apply, count the failures, save the
// state. Only here is it decided whether stale crates are kept.
#include "appdata/config.h"
#include "engine/sync/apply.h"
#include "engine/sync/decider.h"
#include "engine/sync/plan.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvane {

struct SyncOutcome {
    std::shared_ptr<const CratePlan> plan;
    std::shared_ptr<const PlanReport> report; // against the crates found before anything changed
    Warnings warnings;                        // what the plan's questions noted
    std::vector<std::string> missing_roots;   // configured music folders that were not there
    std::vector<UnreadableFolder> unreadable_folders;
    std::vector<std::string> folder_links; // symbolic links to folders, not followed
    // Stale crates stay while a music folder is missing, cannot be read, or is a symbolic link
    // (outside a clean rebuild): the plan lacks its crates, so what it no longer names may still
    // be wanted.
    bool stale_kept = false;
    bool applied = false;                // false after a report-only run or a "no" before writing
    std::optional<std::string> snapshot; // the run's backup, if one was taken
    // (crate file, system message) of every crate that could not be written or deleted.
    std::vector<std::pair<std::string, std::string>> failures;
    // (crate file, tracks the DJ removed from it) of every planned crate that the state's
    // excluded tracks keep tracks out of; the report has the same list.
    std::vector<std::pair<std::string, int>> removed_left_out;
    // (crate file, music folder or "") of every planned crate kept as the DJ's own.
    std::vector<std::pair<std::string, std::string>> own_kept;
    // The system's message when the state could not be saved at the end; the crates are on disk
    // as reported, and the caller's copy of the state holds what was not saved.
    std::optional<std::string> state_not_saved;

    // True when nothing went wrong: every crate written or deleted, every music folder read, the
    // state saved.
    bool complete() const {
        return failures.empty() && unreadable_folders.empty() && !state_not_saved;
    }
};

struct SyncRequest {
    // The plan to apply, made earlier (a preview being applied, a drive's plan); none: it is
    // built now from the music folders. A plan made earlier brings the folders it could not read.
    std::shared_ptr<const CratePlan> plan;
    std::vector<UnreadableFolder> plan_unreadable;
    std::vector<std::string> plan_folder_links;
    bool clean = false; // snapshot, delete every crate, then write the plan
    // Answers the plan's questions (collisions, Sets merges) and the apply's (clean, deletes);
    // none: the defaults, without asking.
    BaseDecider* decider = nullptr;
    // The rename map in the state is applied, and the answers given while planning are kept in
    // it; false leaves the state's map as it was (a preview).
    bool remember_renames = true;
    // Where planning notes what it met (a folder that cannot be read, ...), beside a decider that
    // notes its answers in the same list; none: a list of the run's own. The outcome has a copy.
    Warnings* warnings = nullptr;
    // Report only: no folder is touched and the state is left as it was.
    bool report_only = false;
    // Told the outcome so far (plan, report, folders missing) before anything is written;
    // answering false stops the run there, with nothing written. With a decider it is told
    // before the library's lock is taken, among the questions (it may ask one itself); without
    // one, under the lock, with the plan that is then applied.
    std::function<bool(const SyncOutcome&)> before_writing;
    // Told of every crate of the apply (after the log has it).
    SyncObserver* observer = nullptr;
    // Saves the state: as soon as the run's snapshot is recorded, so a run cut short still lists
    // its backup, and at the end when the run changed it (an unchanged library writes nothing).
    // None: the caller saves.
    std::function<void(const AppState&)> save;
    // Asked before each crate is written: true ends the apply there (the program is exiting);
    // what was done is in the state that is saved. None: the run goes to its end.
    std::function<bool()> stop;
    // Reads the state as it is now. Called once the library's lock is held, before the run looks
    // at what it will change; the run goes on from what it answers, so it never saves over what
    // another run saved meanwhile. None: `state` as given is current (a record nobody shares).
    std::function<AppState()> reload;
    // False for a library that is not the program's own (a drive being mirrored): no snapshot,
    // no restore recovery, no builds tidied.
    bool snapshots = true;
};

// Runs the request against `cfg`'s Subcrates folder, changing `state` (its manifest, snapshots
// and rename map). The tracks the DJ removed from a crate of the program's (the state's excluded
// tracks) are left out of that crate, whether the plan is built here or given; a crate left with
// none of its tracks is left out of the plan. A run that writes the program's library holds the
// library's lock (appdata/library_lock.h) from the plan it applies to its last save. Every question
// is put to the DJ before the lock is taken: the answers are given again under it, where nobody is
// asked; a question that comes up only there (another run changed the library meanwhile) gets the
// answer that keeps what is there, and the next sync asks it. Failures before any crate is written
// (a plan that cannot be built, a clean rebuild refused, a Subcrates folder that cannot be made)
// are thrown; the rename answers given until then stay in `state`. Failures of single crates and of
// the final save are in the outcome.
SyncOutcome run_sync(const Settings& cfg, AppState& state, const SyncRequest& request);

} // namespace tolvane
