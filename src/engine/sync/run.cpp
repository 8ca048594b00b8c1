#include "engine/sync/run.h"

#include "appdata/library_lock.h"
#include "appdata/logging.h"
#include "base/paths.h"
#include "engine/crates.h"
#include "engine/journal.h"
#include "engine/sync/crate_log.h"
#include "engine/sync/own_crates.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <map>
#include <string_view>

namespace tolvane {

namespace {

// Builds the plan from the music folders, with the state's rename map applied first. The answers
// given while planning go back into the state even when planning fails half-way, so they are not
// asked again.
BuiltPlan plan_from_roots(const Settings& cfg, AppState& state, const SyncRequest& request,
                          BaseDecider* decider, Warnings& warnings) {
    if (!request.remember_renames) {
        // A copy, so the run changes nothing of what is remembered.
        std::optional<RenameMap> map;
        if (state.contains("rename_map")) {
            map = rename_map(state);
        }
        return build_plan_from_roots(cfg, decider, &warnings, map ? &*map : nullptr);
    }
    const RenameMap known = rename_map(state);
    RenameMap map = known;
    auto keep_answers = [&] {
        if (!(map == known) || !state.contains("rename_map")) {
            set_rename_map(state, map);
        }
    };
    try {
        BuiltPlan built = build_plan_from_roots(cfg, decider, &warnings, &map);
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

// The tracks the DJ removed from a crate stay out of it; a crate that keeps none of its tracks
// is not planned at all, as the removal that emptied it deleted its file. A plan made earlier
// (a preview) is filtered again, which changes it only where the DJ removed more since.
std::shared_ptr<const CratePlan> without_removed_tracks(std::shared_ptr<const CratePlan> plan,
                                                        const ExcludedTracks& excluded) {
    if (excluded.empty()) {
        return plan;
    }
    std::shared_ptr<CratePlan> kept;
    std::vector<std::string> emptied;
    for (const auto& [name, tracks] : *plan) {
        const auto removed = excluded.find(crate_file_name(name));
        if (removed == excluded.end()) {
            continue;
        }
        std::vector<std::string> remaining;
        for (const auto& track : tracks) {
            if (!removed->second.count(track)) {
                remaining.push_back(track);
            }
        }
        if (remaining.size() == tracks.size()) {
            continue;
        }
        if (!kept) {
            kept = std::make_shared<CratePlan>(*plan);
        }
        if (remaining.empty()) {
            emptied.push_back(name);
        } else {
            kept->insert_or_assign(name, std::move(remaining));
        }
    }
    if (!kept) {
        return plan;
    }
    for (const auto& name : emptied) {
        kept->erase(name);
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

// The plan (the one given, or one built now) and what it could not see.
void plan_into(SyncOutcome& outcome, const Settings& cfg, AppState& state,
               const SyncRequest& request, BaseDecider* decider, Warnings& notes) {
    if (request.plan) {
        outcome.plan = request.plan;
        outcome.missing_roots = missing_roots(cfg);
        outcome.unreadable_folders = request.plan_unreadable;
        outcome.folder_links = request.plan_folder_links;
    } else {
        BuiltPlan built = plan_from_roots(cfg, state, request, decider, notes);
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
}

// What the questions before the library's lock were asked on: the crates read then (with
// stamps) and the manifest they were compared with.
struct SeenBefore {
    ExistingCrates crates;
    std::vector<std::string> manifest;
    ExcludedTracks excluded;
};

// The plan compared with the crates in the folder now, and those crates. After the questions,
// the crates unchanged since are not read again, and when none changed and neither did the
// manifest the report made then stands.
ExistingCrates report_into(SyncOutcome& outcome, const Settings& cfg, const AppState& state,
                           bool clean, SeenBefore* seen = nullptr, bool stamped = false) {
    // The state read last says which tracks the DJ removed: under the lock, a removal made while
    // the questions were open counts too.
    const ExcludedTracks excluded = excluded_tracks(state);
    outcome.plan = without_removed_tracks(std::move(outcome.plan), excluded);
    outcome.removed_left_out.clear();
    if (!excluded.empty()) {
        for (const auto& [name, tracks] : *outcome.plan) {
            if (const auto removed = excluded.find(crate_file_name(name));
                removed != excluded.end()) {
                outcome.removed_left_out.emplace_back(removed->first,
                                                      static_cast<int>(removed->second.size()));
            }
        }
    }
    ExistingCrates existing =
        existing_crates(serato_subcrates(cfg), stamped, seen ? &seen->crates : nullptr);
    if (seen && existing.as_before && outcome.report && manifest(state) == seen->manifest &&
        excluded == seen->excluded) {
        return existing;
    }
    // A music folder left empty where its crates' tracks were (a drive unmounted from its mount
    // point) counts as missing. Told once, though a run may compare twice.
    for (auto& emptied : emptied_roots(cfg, *outcome.plan, manifest(state), existing)) {
        if (std::find(outcome.missing_roots.begin(), outcome.missing_roots.end(), emptied) !=
            outcome.missing_roots.end()) {
            continue;
        }
        const std::string message = "music folder is empty: " + emptied +
                                    " (taken as not there; its crates are kept until it holds "
                                    "music again)";
        logging::get("tolvane").warn(message);
        outcome.warnings.push_back(message);
        outcome.missing_roots.push_back(std::move(emptied));
        outcome.stale_kept = true;
    }
    PlanReport report =
        plan_report(*outcome.plan, existing, manifest(state), outcome.stale_kept, clean);
    for (auto& own : report.own) {
        own.folder = crate_folder(cfg, own.file.substr(0, own.file.size() - 6));
    }
    for (auto& [file, why] : report.kept) {
        why = stale_kept_reason(outcome);
    }
    report.removed_left_out = outcome.removed_left_out;
    outcome.report = std::make_shared<const PlanReport>(std::move(report));
    return existing;
}

// The DJ's answers, asked before the library's lock is taken and given again under it, where
// nobody is asked. A question that comes up only under the lock (another run changed the library
// since) is answered as a decider that asks nobody would, except that what is there is kept: no
// stale crate deleted, no crate of the DJ's replaced. The next sync asks it.
class AnswersFirst final : public BaseDecider {
public:
    explicit AnswersFirst(BaseDecider& asker) : asker_(&asker) {}
    void stop_asking() { asker_ = nullptr; }
    const std::vector<std::string>& unasked() const { return unasked_; }

    CollisionDecision resolve_collision(const CollisionRecord& collision) override {
        std::string key = collision.winner;
        for (const auto& loser : collision.losers) {
            key += '\n' + loser.name;
        }
        return answer(collisions_, key, "the case collision of " + collision.winner,
                      BaseDecider::resolve_collision(collision),
                      [&] { return asker_->resolve_collision(collision); });
    }
    bool confirm_merge_drop(const std::string& sets_crate,
                            const std::string& target_crate) override {
        return answer(merges_, sets_crate + '\n' + target_crate,
                      "the merge of " + sets_crate + " into " + target_crate, true,
                      [&] { return asker_->confirm_merge_drop(sets_crate, target_crate); });
    }
    bool confirm_delete(const std::string& crate_file) override {
        return answer(deletes_, crate_file, "the deletion of " + crate_file + " (kept)", false,
                      [&] { return asker_->confirm_delete(crate_file); });
    }
    bool confirm_clean(int existing_crate_files) override {
        return answer(cleans_, "", "the clean rebuild (not done)", false,
                      [&] { return asker_->confirm_clean(existing_crate_files); });
    }
    bool replace_own_crate(const std::string& crate_file, const std::string& folder) override {
        return answer(replaces_, crate_file, "the replacing of your own " + crate_file + " (kept)",
                      false, [&] { return asker_->replace_own_crate(crate_file, folder); });
    }

private:
    template <typename Answer, typename Ask>
    Answer answer(std::map<std::string, Answer>& given, const std::string& key,
                  const std::string& what, Answer unasked, Ask ask) {
        if (const auto found = given.find(key); found != given.end()) {
            return found->second;
        }
        if (asker_ == nullptr) {
            unasked_.push_back(what);
            return unasked;
        }
        return given[key] = ask();
    }

    BaseDecider* asker_;
    std::map<std::string, CollisionDecision> collisions_;
    std::map<std::string, bool> merges_, deletes_, cleans_, replaces_;
    std::vector<std::string> unasked_;
};

// Puts to the DJ the questions that applying the report will ask: the clean rebuild, then each
// crate of the DJ's own the plan would replace and each stale crate in the folder.
void ask_apply_questions(BaseDecider& ask, const Settings& cfg, const SyncOutcome& outcome,
                         const ExistingCrates& existing, const AppState& state, bool clean) {
    if (clean && ask.confirm_clean(static_cast<int>(existing.size()))) {
        return;
    }
    // A clean rebuild declined goes on as a plain sync.
    PlanReport plain =
        clean ? plan_report(*outcome.plan, existing, manifest(state), outcome.stale_kept, false)
              : *outcome.report;
    for (const auto& own : plain.own) {
        ask.replace_own_crate(own.file, crate_folder(cfg, own.file.substr(0, own.file.size() - 6)));
    }
    const CrateFileNames on_disk = stored_names(existing);
    for (const auto& file : plain.delete_) {
        const std::string* stored = on_disk.find(file);
        if (stored != nullptr && existing.is_file(*stored)) {
            ask.confirm_delete(file);
        }
    }
}

// Gives the record the rename answers made on `answered` (which began as `known`).
void carry_rename_answers(AppState& record, const RenameMap& known, const AppState& answered) {
    if (!answered.contains("rename_map")) {
        return;
    }
    RenameMap map = rename_map(record);
    const RenameMap before = map;
    for (const auto& [from, to] : rename_map(answered)) {
        const std::string* was = known.find(from);
        if (was == nullptr || *was != to) {
            map.insert_or_assign(from, to);
        }
    }
    if (!(map == before) || !record.contains("rename_map")) {
        set_rename_map(record, map);
    }
}

// Asks the caller whether to go on with this plan.
bool go_ahead(const SyncRequest& request, const SyncOutcome& outcome) {
    return !request.before_writing || request.before_writing(outcome);
}

// Applies the plan and saves.
void write_plan(SyncOutcome& outcome, const Settings& cfg, AppState& state,
                const SyncRequest& request, BaseDecider* decider, const ExistingCrates& existing,
                const AppState& as_given) {
    SavesStateAtSnapshot saver(request.observer, [&request](const AppState& now) {
        if (request.save) {
            request.save(now);
        }
    });
    LoggingObserver crates(&saver);
    outcome.snapshot = apply_plan(cfg, *outcome.plan, state, request.clean, &crates, decider,
                                  &existing, outcome.stale_kept, request.snapshots, request.stop);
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
}

} // namespace

SyncOutcome run_sync(const Settings& cfg, AppState& state, const SyncRequest& request) {
    SyncOutcome outcome;
    Warnings own;
    Warnings& notes = request.warnings ? *request.warnings : own;
    AppState as_given = state; // a run that changes nothing rewrites nothing
    if (request.decider) {
        request.decider->begin_sync();
    }
    if (request.snapshots) {
        // The manifest and renames of another Subcrates folder say nothing about this one; an
        // older state's are named as the configured folder's, saved once as a change.
        use_library(state, serato_subcrates(cfg));
    }
    if (request.report_only || !request.snapshots) {
        // Nothing of the program's library is written: no lock.
        plan_into(outcome, cfg, state, request, request.decider, notes);
        const ExistingCrates existing = report_into(outcome, cfg, state, request.clean);
        if (!request.report_only && go_ahead(request, outcome)) {
            write_plan(outcome, cfg, state, request, request.decider, existing, as_given);
        }
        return outcome;
    }

    // The questions first, with nothing held: an answer may be long in coming. The caller's own
    // go-ahead is one of them when the run has questions; without any it comes under the lock,
    // with the plan that is applied.
    std::optional<AnswersFirst> answers;
    std::optional<SeenBefore> seen;
    const RenameMap known_renames = rename_map(state);
    if (request.decider) {
        answers.emplace(*request.decider);
        plan_into(outcome, cfg, state, request, &*answers, notes);
        seen.emplace();
        seen->crates = report_into(outcome, cfg, state, request.clean, nullptr, true);
        seen->manifest = manifest(state);
        seen->excluded = excluded_tracks(state);
        if (!go_ahead(request, outcome)) {
            return outcome;
        }
        ask_apply_questions(*answers, cfg, outcome, seen->crates, state, request.clean);
        answers->stop_asking();
    }
    BaseDecider* const decider = answers ? &*answers : nullptr;

    const LibraryLock library;
    bool plan_again = !answers;
    if (request.reload) {
        AppState now = request.reload();
        as_given = now;
        use_library(now, serato_subcrates(cfg));
        if (answers && request.remember_renames) {
            // Another run's renames change the plan: it is made again, with the answers given.
            plan_again = !request.plan && !(rename_map(now) == known_renames);
            carry_rename_answers(now, known_renames, state);
        }
        state = std::move(now);
    }
    // Whatever a sync or a restore ended half-way left is finished or undone first, under the
    // lock, so that the report and the apply see a whole folder and a manifest that names every
    // crate of ours.
    const FinishedJournals finished = finish_interrupted_runs(cfg, state, request.save);
    as_given = state;
    if (plan_again && !answers) {
        plan_into(outcome, cfg, state, request, nullptr, notes);
    } else if (plan_again) {
        Warnings again;
        outcome = SyncOutcome{};
        plan_into(outcome, cfg, state, request, decider, again);
        for (const auto& line : again) {
            if (std::find(notes.begin(), notes.end(), line) == notes.end()) {
                notes.push_back(line);
            }
        }
        outcome.warnings = notes;
    }
    const ExistingCrates existing =
        report_into(outcome, cfg, state, request.clean, seen ? &*seen : nullptr);
    seen.reset();
    if (!answers && !go_ahead(request, outcome)) {
        return outcome;
    }
    write_plan(outcome, cfg, state, request, decider, existing, as_given);
    if (!outcome.state_not_saved) {
        remove_finished_journals(cfg, finished);
    }
    if (answers) {
        for (const auto& what : answers->unasked()) {
            logging::get("tolvane.sync")
                .warn("not asked about {}: another run changed the library meanwhile; the next "
                      "sync asks",
                      what);
        }
    }
    return outcome;
}

} // namespace tolvane
