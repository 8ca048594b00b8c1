#include "engine/sync/run.h"

#include "appdata/logging.h"
#include "engine/crates.h"
#include "engine/sync/crate_log.h"

#include <exception>

namespace tolvane {

namespace {

// Builds the plan from the music folders, with the state's rename map applied first. The answers
// given while planning go back into the state even when planning fails half-way, so they are not
// asked again.
BuiltPlan plan_from_roots(const Settings& cfg, AppState& state, const SyncRequest& request,
                          Warnings& warnings) {
    if (!request.remember_renames) {
        // A copy, so the run changes nothing of what is remembered.
        std::optional<RenameMap> map;
        if (state.contains("rename_map")) {
            map = rename_map(state);
        }
        return build_plan_from_roots(cfg, request.decider, &warnings, map ? &*map : nullptr);
    }
    const RenameMap known = rename_map(state);
    RenameMap map = known;
    auto keep_answers = [&] {
        if (!(map == known) || !state.contains("rename_map")) {
            set_rename_map(state, map);
        }
    };
    try {
        BuiltPlan built = build_plan_from_roots(cfg, request.decider, &warnings, &map);
        keep_answers();
        return built;
    } catch (...) {
        keep_answers();
        throw;
    }
}

} // namespace

SyncOutcome run_sync(const Settings& cfg, AppState& state, const SyncRequest& request) {
    SyncOutcome outcome;
    const AppState as_given = state; // a run that changes nothing rewrites nothing
    if (request.plan) {
        outcome.plan = request.plan;
        outcome.missing_roots = missing_roots(cfg);
        outcome.unreadable_folders = request.plan_unreadable;
    } else {
        Warnings own;
        Warnings& notes = request.warnings ? *request.warnings : own;
        BuiltPlan built = plan_from_roots(cfg, state, request, notes);
        outcome.warnings = notes;
        outcome.plan = std::make_shared<const CratePlan>(std::move(built.plan));
        outcome.missing_roots = std::move(built.missing_roots);
        outcome.unreadable_folders = std::move(built.unreadable_folders);
    }
    // A plan that could not see every music folder lacks that folder's crates: none of the
    // crates it no longer names may be deleted on its strength.
    outcome.stale_kept = !outcome.missing_roots.empty() || !outcome.unreadable_folders.empty();

    const ExistingCrates existing = existing_crates(serato_subcrates(cfg));
    outcome.report = std::make_shared<const PlanReport>(
        plan_report(*outcome.plan, existing, manifest(state), outcome.stale_kept));
    if (request.report_only) {
        return outcome;
    }
    if (request.before_writing && !request.before_writing(outcome)) {
        return outcome;
    }

    SavesStateAtSnapshot saver(request.observer, [&request](const AppState& now) {
        if (request.save) {
            request.save(now);
        }
    });
    LoggingObserver crates(&saver);
    outcome.snapshot =
        apply_plan(cfg, *outcome.plan, state, request.clean, &crates, request.decider, &existing,
                   outcome.stale_kept, request.snapshots);
    crates.log_kept();
    outcome.applied = true;
    outcome.failures = crates.failures();
    if (request.save && state != as_given) {
        try {
            request.save(state);
        } catch (const std::exception& e) {
            logging::log_exception(logging::get("tolvane"), "state not saved",
                                   std::current_exception());
            outcome.state_not_saved = e.what();
        }
    }
    return outcome;
}

} // namespace tolvane
