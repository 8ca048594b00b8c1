#include "app/first_sync.h"

#include "app/decisions.h"
#include "appdata/logging.h"
#include "engine/crates.h"
#include "engine/sync/apply.h"
#include "engine/sync/crate_log.h"
#include "engine/sync/plan.h"

#include <fmt/format.h>

#include <optional>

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
    Warnings warnings;
    PreviewDecider preview(warnings);
    std::optional<RenameMap> renames;
    if (state.is_object() && state.contains("rename_map")) {
        renames = rename_map(state);
    }
    const BuiltPlan built =
        build_plan_from_roots(cfg, &preview, &warnings, renames ? &*renames : nullptr);
    if (built.plan.empty()) {
        return outcome;
    }
    const bool keep_stale = !built.missing_roots.empty();
    const ExistingCrates existing = existing_crates(serato_subcrates(cfg));
    const PlanReport report = plan_report(built.plan, existing, manifest(state), keep_stale);
    outcome.count = static_cast<int>(report.create.size() + report.update.size());
    if (outcome.count == 0) {
        return outcome;
    }
    outcome.asked = true;
    if (!ask(outcome.count)) {
        first_sync_log().info("first sync declined by user");
        return outcome;
    }
    if (renames) {
        set_rename_map(state, *renames);
    }
    // The state is saved as soon as the backup is listed, so a run cut short still lists it.
    SavesStateAtSnapshot saver(nullptr, save_state);
    LoggingObserver crates(&saver);
    BaseDecider defaults;
    apply_plan(cfg, built.plan, state, false, &crates, &defaults, &existing, keep_stale);
    crates.log_kept();
    save_state(state);
    outcome.applied = true;
    outcome.failures = crates.failures();
    if (!outcome.failures.empty()) {
        first_sync_log().error("first sync incomplete: {} crate(s) could not be written or deleted",
                               outcome.failures.size());
        return outcome;
    }
    first_sync_log().info("first sync complete (created {} crates)", outcome.count);
    return outcome;
}

} // namespace tolvane
