#pragma once
// The offer right after a completed setup: the crates the chosen music folders give, created at
// once when the user agrees.
#include "appdata/config.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tolvane {

inline constexpr const char* FIRST_SYNC_TITLE = "Tolvane setup";
// The question for `count` crates to create or update.
std::string first_sync_question(int count);

struct FirstSyncOutcome {
    int count = 0;        // crates to create plus crates to update
    bool asked = false;   // the question was put
    bool applied = false; // the user agreed and the plan was applied
    // (crate file, system message) of every crate that could not be written or deleted.
    std::vector<std::pair<std::string, std::string>> failures;
};

// Builds the plan without asking anything; when it would create or update crates, `ask` is given
// their count and, when it answers true, the plan is applied with the default answers and the
// state saved. Failures to build or apply the plan are thrown.
FirstSyncOutcome post_setup_first_sync(const Settings& cfg, AppState& state,
                                       const std::function<bool(int count)>& ask);

} // namespace tolvane
