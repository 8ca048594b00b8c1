#include "engine/sync/run.h"

#include "appdata/logging.h"
#include "base/paths.h"
#include "engine/crates.h"
#include "engine/journal.h"
#include "engine/sync/crate_log.h"
#include "engine/sync/own_crates.h"

#include <fmt/format.h>

#include <exception>
#include <string_view>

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

// A crate whose file name is longer than any folder takes cannot be written on any run: it is
// left out of the plan and named once, so it neither fails the run nor the other crates.
std::shared_ptr<const CratePlan> without_overlong_names(std::shared_ptr<const CratePlan> plan,
                                                        Warnings& warnings) {
    constexpr std::size_t limit = paths::MAX_FILE_NAME - std::string_view(".crate").size();
    std::vector<std::string> overlong;
    for (const auto& [name, tracks] : *plan) {
        if (paths::file_name_units(name) > limit) {
            overlong.push_back(name);
        }
    }
    if (overlong.empty()) {
        return plan;
    }
    auto kept = std::make_shared<CratePlan>(*plan);
    for (const auto& name : overlong) {
        kept->erase(name);
        const std::string message =
            fmt::format("crate {} left out: crate name is {} {}; the limit is {}", name,
                        paths::file_name_units(name), paths::file_name_unit_word(name), limit);
        logging::get("tolvane.sync").warn(message);
        warnings.push_back(message);
    }
    return kept;
}

// Why the stale crates of a run stay: the folders the plan could not see.
std::string stale_kept_reason(const SyncOutcome& outcome) {
    const std::size_t count = outcome.missing_roots.size() + outcome.unreadable_folders.size();
    if (count > 1) {
        return fmt::format("kept while {} music folders are not found or cannot be read", count);
    }
    if (!outcome.missing_roots.empty()) {
        return "kept while music folder " + outcome.missing_roots.front() + " is not found";
    }
    if (!outcome.unreadable_folders.empty()) {
        return "kept while folder " + outcome.unreadable_folders.front().path + " cannot be read";
    }
    return "kept while the symbolic link " + outcome.folder_links.front() + " is not followed";
}

} // namespace

SyncOutcome run_sync(const Settings& cfg, AppState& state, const SyncRequest& request) {
    SyncOutcome outcome;
    // Whatever a sync or a restore ended half-way left is finished or undone first, so that the
    // plan and its report see a whole folder and a manifest that names every crate of ours.
    FinishedJournals finished;
    if (request.snapshots && !request.report_only) {
        finished = finish_interrupted_runs(cfg, state, request.save);
    }
    const AppState as_given = state; // a run that changes nothing rewrites nothing
    if (request.plan) {
        outcome.plan = request.plan;
        outcome.missing_roots = missing_roots(cfg);
        outcome.unreadable_folders = request.plan_unreadable;
        outcome.folder_links = request.plan_folder_links;
    } else {
        Warnings own;
        Warnings& notes = request.warnings ? *request.warnings : own;
        BuiltPlan built = plan_from_roots(cfg, state, request, notes);
        outcome.warnings = notes;
        outcome.plan = std::make_shared<const CratePlan>(std::move(built.plan));
        outcome.missing_roots = std::move(built.missing_roots);
        outcome.unreadable_folders = std::move(built.unreadable_folders);
        outcome.folder_links = std::move(built.folder_links);
    }
    // A plan that could not see every music folder lacks that folder's crates: none of the
    // crates it no longer names may be deleted on its strength.
    // A link is no failure: a clean rebuild, asked for by name, still goes ahead.
    outcome.stale_kept = !outcome.missing_roots.empty() || !outcome.unreadable_folders.empty() ||
                         (!outcome.folder_links.empty() && !request.clean);
    outcome.plan = without_overlong_names(std::move(outcome.plan), outcome.warnings);

    const ExistingCrates existing = existing_crates(serato_subcrates(cfg));
    // A music folder left empty where its crates' tracks were (a drive unmounted from its mount
    // point) counts as missing.
    for (auto& emptied : emptied_roots(cfg, *outcome.plan, manifest(state), existing)) {
        const std::string message = "music folder is empty: " + emptied +
                                    " (taken as not there; its crates are kept until it holds "
                                    "music again)";
        logging::get("tolvane").warn(message);
        outcome.warnings.push_back(message);
        outcome.missing_roots.push_back(std::move(emptied));
        outcome.stale_kept = true;
    }
    PlanReport report =
        plan_report(*outcome.plan, existing, manifest(state), outcome.stale_kept, request.clean);
    for (auto& own : report.own) {
        own.folder = crate_folder(cfg, own.file.substr(0, own.file.size() - 6));
    }
    for (auto& [file, why] : report.kept) {
        why = stale_kept_reason(outcome);
    }
    outcome.report = std::make_shared<const PlanReport>(std::move(report));
    if (request.report_only) {
        return outcome;
    }
    if (request.before_writing && !request.before_writing(outcome)) {
        return outcome;
    }

    if (request.decider) {
        request.decider->begin_sync();
    }
    SavesStateAtSnapshot saver(request.observer, [&request](const AppState& now) {
        if (request.save) {
            request.save(now);
        }
    });
    LoggingObserver crates(&saver);
    outcome.snapshot =
        apply_plan(cfg, *outcome.plan, state, request.clean, &crates, request.decider, &existing,
                   outcome.stale_kept, request.snapshots, request.stop);
    crates.log_kept();
    outcome.applied = true;
    outcome.failures = crates.failures();
    outcome.own_kept = crates.own_kept();
    if (request.save && state != as_given) {
        try {
            request.save(state);
        } catch (const std::exception& e) {
            logging::log_exception(logging::get("tolvane"), "state not saved",
                                   std::current_exception());
            outcome.state_not_saved = e.what();
        }
    }
    if (request.snapshots && !outcome.state_not_saved) {
        remove_finished_journals(cfg, finished);
    }
    return outcome;
}

} // namespace tolvane
