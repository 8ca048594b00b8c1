#pragma once
// The offer right after a completed setup: the crates the chosen music folders give, created at
// once when the user agrees.
#include "app/events.h"
#include "appdata/config.h"
#include "base/paths.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvane {

inline constexpr const char* FIRST_SYNC_TITLE = "Tolvane setup";
// The question for `count` crates to create or update.
std::string first_sync_question(int count);

struct FirstSyncOutcome {
    int crates = 0;       // crates in the plan
    int created = 0;      // crates to create
    int count = 0;        // crates to create plus crates to update
    bool asked = false;   // the question was put
    bool applied = false; // the user agreed and the plan was applied
    // (crate file, system message) of every crate that could not be written or deleted.
    std::vector<std::pair<std::string, std::string>> failures;
};

// Builds the plan without asking anything; when it would create or update crates, `ask` is given
// their count and, when it answers true, the plan is applied with the default answers and the
// state saved. Failures to build or apply the plan are thrown. With a `bus`, an applied plan is
// reported there as the desktop's own syncs are (its plan, each crate, the end), so the window
// made afterwards shows how it went.
FirstSyncOutcome post_setup_first_sync(const Settings& cfg, AppState& state,
                                       const std::function<bool(int count)>& ask,
                                       EventBus* bus = nullptr);

// Where the desktop's icon lives, in the words of the system: "notification area" on Windows,
// "system tray" elsewhere.
std::string tray_place(bool windows = paths::native.windows());
// The notification once setup is done: what the first sync made in which library (nothing: the
// sync failed), then where the program's icon is.
std::string setup_done_notice(const std::optional<FirstSyncOutcome>& outcome,
                              const std::string& subcrates_dir,
                              const paths::PathRules& rules = paths::native);

} // namespace tolvane
