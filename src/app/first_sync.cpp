/*
 * Runs the first sync after setup and words the notice that follows it. post_setup_first_sync
 * hands run_sync a copy of the state and a before_writing callback, which takes the counts, puts
 * the question and decides by its return value whether the plan is applied. What comes back then
 * goes to the bus, the caller's state and the outcome. setup_done_notice reads that outcome, an
 * absent one standing for a failed sync.
 */
#include "app/first_sync.h"

#include "app/cli_args.h"
#include "app/decisions.h"
#include "appdata/logging.h"
#include "base/text.h"
#include "engine/crates.h"
#include "engine/sync/run.h"

#include <fmt/format.h>

#include <exception>
#include <memory>
#include <stdexcept>

namespace tolvane {

namespace {

logging::Logger& first_sync_log() {
    return logging::get("tolvane");
}

std::string crates_text(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " crate" : " crates");
}

// The library a Subcrates folder belongs to: the _Serato_ folder around it.
std::string library_of(const std::string& subcrates_dir, const paths::PathRules& rules) {
    // A last component of "Subcrates" in any letter case gives its parent; another path is
    // returned unchanged, as the library itself.
    if (text::lower(rules.last_component(subcrates_dir)) == "subcrates") {
        return rules.parent(subcrates_dir);
    }
    return subcrates_dir;
}

} // namespace

std::string first_sync_question(int count) {
    return fmt::format(
        "Your music folders contain {} crate(s) ready to create.\n\nCreate them now?", count);
}

FirstSyncOutcome post_setup_first_sync(const Settings& cfg, AppState& state,
                                       const std::function<bool(int count)>& ask, EventBus* bus) {
    FirstSyncOutcome outcome;
    std::unique_ptr<BusObserver> observer;
    if (bus != nullptr) {
        observer = std::make_unique<BusObserver>(*bus);
    }
    bool reported = false; // the bus was told of the plan: it is told how the run ended
    // Answers every planning question without asking; a "no" leaves the state as it was, the
    // rename answers included.
    Warnings warnings;
    PreviewDecider preview(warnings);
    // The caller's state takes this copy over only after an applied plan, so an exception out of
    // run_sync leaves it untouched as well.
    AppState working = state;
    SyncRequest request;
    request.decider = &preview;
    request.warnings = &warnings;
    request.save = save_state;
    request.reload = load_state;
    request.observer = observer.get();
    request.before_writing = [&](const SyncOutcome& planned) {
        outcome.crates = static_cast<int>(planned.plan->size());
        outcome.created = static_cast<int>(planned.report->create.size());
        // A plan of 10 crates with 2 to create and 1 to update gives crates 10, created 2 and
        // count 3. With count 0 the question is skipped and asked stays false, which lets the
        // notice tell "up to date" from a refusal.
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
        if (bus != nullptr) {
            bus->post(PlanReady{planned.plan, planned.report,
                                std::make_shared<const Warnings>(planned.warnings), "sync"});
            bus->post(SyncStarted{outcome.crates});
            // Set only after SyncStarted is posted, and only with a bus: both places that post
            // SyncFinished test it, so they neither report an end without a start nor use a null
            // bus.
            reported = true;
        }
        return true;
    };
    SyncOutcome synced;
    try {
        synced = run_sync(cfg, working, request);
    } catch (const std::exception& e) {
        if (reported) {
            bus->post(SyncFinished{"", e.what()});
        }
        throw;
    }
    if (reported) {
        const auto failed = synced.failures.size();
        std::string error;
        if (failed == 1) {
            // A single failure is spelled out as "file: message"; several give only their number,
            // as the text is one line.
            error = synced.failures.front().first + ": " + synced.failures.front().second;
        } else if (failed > 1) {
            error = std::to_string(failed) + " crates could not be written - see the Log tab";
        }
        // The snapshot is passed on only when no crate failed; otherwise the backup field stays
        // empty and the error speaks.
        bus->post(SyncFinished{error.empty() ? synced.snapshot.value_or("") : "", error});
    }
    // Reached after a refusal or with nothing to create or update; the outcome still carries the
    // counts and asked.
    if (!synced.applied) {
        return outcome;
    }
    // Taken over before the save is checked: the plan has been applied by now, so the state in
    // memory must match it even when storing it failed and the next step throws.
    state = std::move(working);
    if (synced.state_not_saved) {
        throw std::runtime_error("the state could not be saved: " + *synced.state_not_saved);
    }
    // Stays true when some crates failed, so a reader of the outcome has to look at failures too.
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

std::string tray_place(bool windows) {
    return windows ? "notification area" : "system tray";
}

std::string setup_done_notice(const std::optional<FirstSyncOutcome>& outcome,
                              const std::string& subcrates_dir, const paths::PathRules& rules) {
    const std::string library = library_of(subcrates_dir, rules);
    std::string made;
    // The order of these tests matters: an applied outcome also has asked set, so the asked branch
    // means a refusal only because both applied branches come before it.
    if (!outcome) {
        made = "Setup saved; the first sync failed - see the Log tab.";
    } else if (outcome->applied && !outcome->failures.empty()) {
        const auto failed = outcome->failures.size();
        made = fmt::format("{} of {} written to {}; {} failed - see the Log tab.",
                           outcome->count - static_cast<int>(failed), crates_text(outcome->count),
                           library, failed);
    } else if (outcome->applied) {
        // With count 3 and created 2, updated is 1: "2 crates created, 1 updated in" the library.
        // An applied plan has a count above 0, so when created is 0 the last branch has at least
        // one update to name.
        const int updated = outcome->count - outcome->created;
        if (outcome->created > 0 && updated > 0) {
            made = fmt::format("{} created, {} updated in {}", crates_text(outcome->created),
                               updated, library);
        } else if (outcome->created > 0) {
            made = fmt::format("{} created in {}", crates_text(outcome->created), library);
        } else {
            made = fmt::format("{} updated in {}", crates_text(updated), library);
        }
    } else if (outcome->asked) {
        made = "Setup saved; no crates were made yet. Use Sync now when you are ready.";
    } else if (outcome->crates == 0) {
        made = "Setup saved; your music folders hold no music yet.";
    } else {
        made = fmt::format("Setup saved; the crates in {} are up to date.", library);
    }
    return made + "\n" + PROGRAM_TITLE + " runs in the " + tray_place(rules.windows()) +
           "; click its icon to open the window.";
}

} // namespace tolvane
