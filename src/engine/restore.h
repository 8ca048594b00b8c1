#pragma once
// A restore as every caller runs it (the command line's --undo, the desktop's restore): the
// snapshot's crates put back, the state saved on the way and at the end, and a failure told
// apart from a refusal, with what the attempt left in the state saved too.
#include "appdata/config.h"
#include "engine/snapshots.h"

#include <functional>
#include <optional>
#include <string>

namespace tolvane {

struct RestoreOutcome {
    std::optional<SnapshotEntry> restored; // the build put back; none when the restore failed
    std::string error;                     // why it failed, for the user
    // The request was refused (no such build, nothing to restore) with nothing changed: not a
    // failure of the store, so it is logged without a trace.
    bool refused = false;
};

// Restores `build` (the newest when none; the text must be a whole number) and saves the state
// with `save` once the safety snapshot is recorded and again at the end. The library's lock is
// held throughout; `reload`, when given, reads the state as it is now once the lock is held, and
// the restore goes on from it (see SyncRequest::reload). After a failure, what
// the attempt left in the state (builds listed again, a listing put back) is saved as well; a
// save that fails then is logged and the change stays in `state`. Never throws.
RestoreOutcome restore_and_save(const Settings& cfg, AppState& state,
                                const std::optional<std::string>& build,
                                const std::function<void(const AppState&)>& save,
                                const std::function<AppState()>& reload = {});

} // namespace tolvane
