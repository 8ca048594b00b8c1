// The one-shot commands that a command line hands to the running desktop: carried out through
// the controller, so its tray, window and records follow, and printed as the command prints them
// in a process of its own.
#include "app/cli.h"
#include "app/cli_args.h"
#include "app/controller.h"
#include "appdata/config.h"
#include "appdata/logging.h"
#include "base/text.h"
#include "engine/versions.h"

#include <set>
#include <string>

namespace tolvane {

// Lets the scheduler do the run and turns its end into printed lines and an exit status: 2 for
// every end but synced, 0 for a synced end that applied nothing, and otherwise what
// print_sync_outcome answers. The callback fills `before` through a reference, so it has to run
// before command_sync returns.
int Controller::sync_command(bool clean, CommandOutput& out) {
    std::set<std::string> before;
    const CommandSyncResult result =
        scheduler_.command_sync(clean, [&](const SyncOutcome& planned) {
            // In the crate folder's turn: no other change can slip in between.
            before = records_.read_state([](const AppState& s) { return snapshot_paths(s); });
            print(out, format_report(*planned.report, *planned.plan));
        });
    using End = CommandSyncResult::End;
    switch (result.end) {
    case End::synced:
        break;
    case End::failed:
        print_error(out, "sync failed: " + result.failure);
        return 2;
    // The run is still to come, but this command ends now with nothing synced, hence status 2 and
    // not 0.
    case End::queued_behind_serato:
        print(out, clean ? "Serato is running - the clean rebuild runs once it has closed"
                         : "Serato is running - the sync runs once it has closed");
        return 2;
    case End::cancelled:
        print(out, clean ? "Clean rebuild cancelled in the Tolvane window"
                         : "Sync cancelled in the Tolvane window");
        return 2;
    case End::dropped:
        print(out, "Nothing was synced: Tolvane was paused or is exiting");
        return 2;
    }
    // A synced end alone does not mean that crates were written; with nothing applied there is no
    // outcome to describe.
    if (!result.outcome.applied) {
        return 0;
    }
    // `before` holds the snapshot paths as they were at planning time, so a snapshot this run made
    // can be told from the older ones.
    return print_sync_outcome(out, result.outcome, before, records_.settings());
}

// The exit check stands ahead of every command because the restore and scheduler calls below do
// not pass through refused_while_exiting. Work that is refused or fails answers 2.
int Controller::carry_out(const ChannelRequest& request, CommandOutput& out) {
    if (exiting()) {
        print_error(out, "the running Tolvane is exiting; nothing was done");
        return 2;
    }
    switch (request.command) {
    case ChannelCommand::status:
        print(out, std::string(PROGRAM_TITLE) + " status: " + (is_paused() ? "paused" : "running"));
        return 0;
    case ChannelCommand::pause:
        pause();
        print(out, "Tolvane paused");
        return 0;
    case ChannelCommand::resume:
        resume();
        print(out, "Tolvane resumed");
        return 0;
    case ChannelCommand::list_versions:
        for (const auto& line : version_lines(versions())) {
            print(out, line);
        }
        return 0;
    // Calls restore_here and restore_drive_here directly, not restore(), which hands the work to a
    // thread and returns before the outcome to print is known.
    case ChannelCommand::undo: {
        const auto target = parse_undo_argument(request.argument);
        if (!target) {
            print(out, "invalid build number: " + request.argument);
            return 2;
        }
        RestoreRun run;
        std::string shown;
        // An argument that names no drive means the main crate folder.
        if (target->drive.empty()) {
            run = restore_here(target->build);
        } else if (const auto letter = attached_drive_named(target->drive, *services_.drives)) {
            shown = shown_drive_name(*letter, *services_.drives);
            run = restore_drive_here(*letter, target->build);
        } else {
            // No restore runs here; the outcome carries the error, so the failure lines below
            // serve this case too.
            run.outcome = drive_not_attached(target->drive);
        }
        // Comes before the look at the outcome, which is still empty when the Serato question
        // stopped the restore.
        if (run.serato_refused) {
            print(out, "Serato is running - close it first, then rerun with --undo");
            return 2;
        }
        if (!run.outcome.restored) {
            // The line the log shows on a command line's console, then the command's own.
            print(out, run.outcome.refused ? "WARNING restore failed: " + run.outcome.error
                                           : std::string("ERROR restore failed"));
            print(out, "restore failed: " + run.outcome.error);
            return 2;
        }
        print(out, restored_line(*target, shown, run.outcome.restored->build));
        return 0;
    }
    case ChannelCommand::dry_run: {
        std::string failure;
        // Only the exact argument "clean" plans a clean rebuild; any other text, also an empty
        // one, previews an ordinary sync.
        const auto outcome = scheduler_.preview(request.argument == "clean", &failure);
        if (!outcome) {
            print_error(out, "sync failed: " + failure);
            return 2;
        }
        print(out, format_report(*outcome->report, *outcome->plan));
        return 0;
    }
    case ChannelCommand::sync_now:
        return sync_command(false, out);
    case ChannelCommand::clean:
        return sync_command(true, out);
    }
    // Every case above returns, so this is reached only with a value that is none of the listed
    // commands.
    return 2;
}

} // namespace tolvane
