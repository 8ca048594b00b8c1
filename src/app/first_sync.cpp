#include "app/first_sync.h"

#include "app/decisions.h"
#include "appdata/logging.h"
#include "engine/crates.h"
#include "engine/sync/run.h"

#include <fmt/format.h>

#include <stdexcept>

namespace tolvane {

namespace {

logging::Logger& first_sync_log() {
    return logging::get("tolvane");
}

} // namespace

std::string first_sync_question(int count) {
    return fmt::format(
        "Your music folders contain {} crate(s) ready to create.\n\nCreate them now?", count);
}

FirstSyncOutcome post_setup_first_sync(const Settings& cfg, AppState& state,
                                       const std::function<bool(int count)>& ask) {
    FirstSyncOutcome outcome;
    // Answers every planning question without asking; a "no" leaves the state as it was, the
    // rename answers included.
    Warnings warnings;
    PreviewDecider preview(warnings);
    AppState working = state;
    SyncRequest request;
    request.decider = &preview;
    request.warnings = &warnings;
    request.save = save_state;
    request.reload = load_state;
    request.before_writing = [&](const SyncOutcome& planned) {
        outcome.count =
            static_cast<int>(planned.report->create.size() + planned.report->update.size());
        if (outcome.count == 0) {
            return false;
        }
        outcome.asked = true;
        if (!ask(outcome.count)) {
            first_sync_log().info("first sync declined by user");
            return false;
        }
        return true;
    };
    const SyncOutcome synced = run_sync(cfg, working, request);
    if (!synced.applied) {
        return outcome;
    }
    state = std::move(working);
    if (synced.state_not_saved) {
        throw std::runtime_error("the state could not be saved: " + *synced.state_not_saved);
    }
    outcome.applied = true;
    outcome.failures = synced.failures;
    if (!outcome.failures.empty()) {
        first_sync_log().error("first sync incomplete: {} crate(s) could not be written or deleted",
                               outcome.failures.size());
        return outcome;
    }
    first_sync_log().info("first sync complete (created {} crates)", outcome.count);
    return outcome;
}

} // namespace tolvane
