#pragma once
// A restore as every caller runs it (the command line's --undo, the desktop's restore): the
// snapshot's crates put back, the state saved on the way and at the end, and a failure told
// apart from a refusal, with what the attempt left in the state saved too.
#include "appdata/config.h"
#include "base/zip_archive.h"
#include "engine/snapshots.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tolvane {

struct RestoreOutcome {
    std::optional<SnapshotEntry> restored; // the build put back; none when the restore failed
    std::string error;                     // why it failed, for the user
    // The request was refused (no such build, nothing to restore) with nothing changed: not a
    // failure of the store, so it is logged without a trace.
    bool refused = false;
};

// Restores `build` (the newest when none; the text must be a whole number), after finishing or
// undoing what an interrupted run left (engine/journal.h), and saves the state with `save` once
// the safety snapshot is recorded and again at the end. The library's lock is held throughout;
// `reload`, when given, reads the state as it is now once the lock is held, and the restore goes
// on from it (see SyncRequest::reload). After a failure, what
// the attempt left in the state (builds listed again, a listing put back) is saved as well; a
// save that fails then is logged and the change stays in `state`. Never throws.
RestoreOutcome restore_and_save(const Settings& cfg, AppState& state,
                                const std::optional<std::string>& build,
                                const std::function<void(const AppState&)>& save,
                                const std::function<AppState()>& reload = {});

// The build a restore puts back, as its journal keeps it.
struct RestoredBuild {
    std::int64_t build = 0;
    std::string archive;
    std::set<std::string> managed; // the crates the program managed when it was taken
    bool safety_fresh = false;     // the restore took a new safety snapshot (pruned at the end)
    ExcludedTracks excluded;       // the tracks the DJ had removed from those crates
};

// Makes the regular files directly in the Subcrates folder the archive's `members` (names
// flattened to their last component), all or nothing: only the files whose bytes differ are
// written and only those the archive lacks are removed. The new files are staged beside the
// folder and flushed, a journal of the moves is written, then the old files are set aside and
// the new ones moved in; a failure moves everything back and throws SnapshotError. Once the
// moves are done the manifest becomes the crates present that `build` managed (and the excluded
// tracks those of `build`), older builds are pruned, `persist` (when given) saves the state and
// the journal goes. A run ended at any point
// is finished or undone whole by finish_interrupted_restore. `current`: the folder's files as
// just read (a file missing from it counts as differing). Sub-folders are left alone.
void replace_subcrates_files(const Settings& cfg, AppState& state,
                             const std::vector<ZipMember>& members,
                             const std::vector<ZipMember>& current, const RestoredBuild& build,
                             const std::function<void(const AppState&)>& persist);

// Finishes (once its new files were all staged) or undoes a restore that was cut short, as its
// journal says, manifest included, and clears the folders it worked in; a restore of an older
// version, without a journal, has its set-aside files put back where the folder holds none.
// Answers the journal to remove once `state` is saved, if there was one. Throws when the
// journal's moves can be neither finished nor undone.
std::optional<std::string> finish_interrupted_restore(const Settings& cfg, AppState& state);

} // namespace tolvane
