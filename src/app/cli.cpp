/*
 * Carries one command line from its arguments to an exit status. The arguments are parsed first,
 * then the settings and the state are loaded, and the options are tested in a fixed order, so the
 * first match decides when several are given. Commands that touch the library are first offered to
 * a running desktop, and the local path runs only when it gives no status. Refusals and failures
 * found here end in 2, finished commands in 0. Output goes through CommandOutput, so the text made
 * for the console can be sent to another receiver as well.
 */
#include "app/cli.h"

#include "app/cli_args.h"
#include "app/ipc.h"
#include "appdata/library_lock.h"
#include "appdata/logging.h"
#include "base/paths.h"
#include "base/text.h"
#include "engine/duplicates.h"
#include "engine/restore.h"
#include "engine/serato.h"
#include "engine/snapshots.h"
#include "engine/sync/run.h"
#include "engine/versions.h"
#include "platform/console.h"

#include <exception>
#include <filesystem>
#include <set>

namespace tolvane {

void print(CommandOutput& out, const std::string& line) {
    out.out(line + "\n");
}

void print_error(CommandOutput& out, const std::string& message) {
    out.err(std::string(PROGRAM_TITLE) + ": error: " + message + "\n");
}

namespace {

class ConsoleOutput final : public CommandOutput {
public:
    void out(std::string_view text) override { platform::write_out(text); }
    void err(std::string_view text) override { platform::write_err(text); }
};

// The single console receiver is built on first use and lives until the program ends, so the
// reference stays valid for each caller.
CommandOutput& console() {
    static ConsoleOutput output;
    return output;
}

void print(const std::string& line) {
    tolvane::print(console(), line);
}

void print_error(const std::string& message) {
    tolvane::print_error(console(), message);
}

// Branches that this build does not carry yet say so plainly instead of pretending to succeed.
int not_available(const std::string& what) {
    print_error(what + " is not available in this build");
    return 2;
}

// Duplicates found are a result and not a failure: the status is 0 with or without groups. A
// desktop is not asked for this command, as desktop_request has no entry for it.
int scan_duplicates_command(const Settings& cfg, bool deep) {
    logging::setup_logging();
    const auto groups = scan_subcrates(serato_subcrates(cfg), deep);
    if (groups.empty()) {
        print("No duplicates found.");
        return 0;
    }
    int number = 0;
    for (const auto& g : groups) {
        print("Group " + std::to_string(++number) + " [" + text::join(g.matchers, ", ") + "]:");
        for (const auto& t : g.tracks) {
            print("  " + t.path + "  (crate " + t.crate + ")");
        }
    }
    return 0;
}

int list_versions_command(const Settings& cfg, const AppState& state) {
    for (const auto& line : version_lines(find_versions(cfg, state))) {
        print(line);
    }
    return 0;
}

// Parses the argument, refuses while Serato runs, and only then restores, so a refusal leaves the
// library as it was. The argument is empty when --undo came without a build.
int undo_command(const Settings& cfg, AppState& state, const std::string& argument) {
    logging::setup_logging();
    const auto target = parse_undo_argument(argument);
    if (!target) {
        print("invalid build number: " + argument);
        return 2;
    }
    if (serato_running(serato_processes(cfg))) {
        print("Serato is running - close it first, then rerun with --undo");
        return 2;
    }
    // The three branches below fill the same outcome, so one check after them reports each kind of
    // failure. The shown name stays empty unless a drive was restored.
    RestoreOutcome outcome;
    std::string shown;
    if (target->drive.empty()) {
        outcome = restore_and_save(cfg, state, target->build, save_state, load_state);
    } else if (const auto letter = attached_drive_named(target->drive)) {
        shown = shown_drive_name(*letter);
        outcome = restore_drive_and_save(
            *letter, state, target->build,
            [](const std::string& key, const AppState& record) {
                // The state is loaded afresh because the caller's copy may be older than what
                // another run has saved; only the record under this key is replaced, and the rest
                // is written back as found.
                AppState now = load_state(); // under the library's lock, which the restore holds
                now["drive_libraries"][key] = record;
                save_state(now);
            },
            load_state);
    } else {
        outcome = drive_not_attached(target->drive);
    }
    // The restored build is an optional, so it may be read only after this check.
    if (!outcome.restored) {
        print("restore failed: " + outcome.error);
        return 2;
    }
    print(restored_line(*target, shown, outcome.restored->build));
    return 0;
}

// Serves --sync-now, --dry-run and --clean. The plan is made inside run_sync, which calls back
// before it writes; the callback prints the report and answers whether to go on.
int sync_command(const Settings& cfg, AppState& state, const CliOptions& opt) {
    logging::setup_logging();
    // Taken before the sync, since the list may grow during it; print_backup later looks the
    // backup's path up here to tell a new archive from a reused one.
    const std::set<std::string> before = snapshot_paths(state);
    // Set inside the callback and read after run_sync has returned: it tells a stop because of
    // Serato from a dry run, which also stops before writing.
    bool serato_open = false;
    SyncRequest request;
    request.clean = opt.clean;
    request.save = save_state;
    request.reload = load_state; // another run may have saved since this one started
    request.before_writing = [&](const SyncOutcome& planned) {
        print(format_report(*planned.report, *planned.plan));
        // Comes before the Serato question, so a dry run shows its plan even while Serato is open.
        if (opt.dry_run) {
            return false;
        }
        serato_open = !opt.clean && serato_running(serato_processes(cfg));
        return !serato_open;
    };
    SyncOutcome outcome;
    try {
        outcome = run_sync(cfg, state, request);
    } catch (const std::exception& e) {
        // Caught here and not left to run_command_line, so that the message says it was the sync
        // that failed.
        print_error(std::string("sync failed: ") + e.what());
        logging::log_exception(logging::get("tolvane"), "sync failed", std::current_exception());
        return 2;
    }
    // Must come before the test of applied, which would end a run stopped for Serato with 0 as if
    // nothing were wrong.
    if (serato_open) {
        print("Serato is running - close it first, then rerun with --sync-now");
        return 2;
    }
    // Nothing was written, as after a dry run. The report was printed by the callback, so there is
    // nothing to add.
    if (!outcome.applied) {
        return 0;
    }
    return print_sync_outcome(console(), outcome, before, cfg);
}

// What the run did for a backup: a new archive, the newest one reused, or none kept at all.
void print_backup(CommandOutput& out, const std::optional<std::string>& snapshot,
                  const std::set<std::string>& before, const Settings& cfg) {
    if (!snapshot) {
        return;
    }
    std::error_code ec;
    // Tested first, because a path can be in the earlier list while its file is gone; it would
    // then be announced as unchanged. With the error code, a failed query counts as no file
    // instead of throwing.
    if (!std::filesystem::is_regular_file(paths::to_fs(*snapshot), ec)) {
        print(out,
              "No backup kept (snapshot_limit is " + std::to_string(snapshot_limit(cfg)) + ")");
    } else if (before.count(*snapshot)) {
        print(out, "Backup unchanged: " + *snapshot);
    } else {
        print(out, "Backup created: " + *snapshot);
    }
}

} // namespace

std::set<std::string> snapshot_paths(const AppState& state) {
    std::set<std::string> out;
    for (const auto& e : list_snapshots(state)) {
        out.insert(e.path);
    }
    return out;
}

int print_sync_outcome(CommandOutput& out, const SyncOutcome& outcome,
                       const std::set<std::string>& before, const Settings& cfg) {
    if (outcome.state_not_saved) {
        // The crates are on disk as reported; only what the program remembers of them is not.
        print_error(out, "the state could not be saved: " + *outcome.state_not_saved);
    }
    print_backup(out, outcome.snapshot, before, cfg);
    for (const auto& [file, message] : outcome.failures) {
        // The full path follows the message, so the crate can be found on disk without knowing the
        // Subcrates folder.
        print_error(out, file + ": " + message + " (" +
                             paths::native.join(serato_subcrates(cfg), file) + ")");
    }
    const auto& unreadable = outcome.unreadable_folders;
    for (const auto& folder : unreadable) {
        print_error(out, "cannot read the music folder " + folder.path + ": " + folder.reason +
                             "; its crates were kept");
    }
    const auto& failures = outcome.failures;
    // One summary is printed at most, and failed crates take precedence: with 2 failed crates and
    // 1 unreadable folder it says "2 crates failed", while the folder has its own line above.
    if (!failures.empty()) {
        print_error(out, std::to_string(failures.size()) +
                             (failures.size() == 1 ? " crate" : " crates") +
                             " failed; the others were synced. Fix the cause and sync again.");
    } else if (!unreadable.empty()) {
        print_error(out, std::to_string(unreadable.size()) +
                             (unreadable.size() == 1 ? " music folder" : " music folders") +
                             " could not be read; the others were synced. Fix the cause and sync "
                             "again.");
    }
    // The outcome itself decides the status, after the problems have been printed, so "Done" never
    // follows an incomplete sync.
    if (!outcome.complete()) {
        return 2;
    }
    print(out, "Done. Restart Serato to see the updated crates.");
    return 0;
}

// Where to fill in what the guard misses, for a DJ who starts from the command line.
std::string not_configured_details() {
    // The path is escaped twice, for C++ and for JSON: the four backslashes print as two, which
    // the settings file reads as the single one in D:\Music.
    return "To set it up by hand, edit " + config_path() +
           ": set \"serato_subcrates\" to your Serato Subcrates folder and list your music " +
           "folders in \"roots\", for example \"roots\": [{\"path\": \"D:\\\\Music\", " +
           "\"as_crate\": false}].";
}

namespace {

// The command of `opt` that a running desktop carries out, picked in the order the dispatch
// below takes them; nothing for a command that always runs here.
std::optional<ChannelRequest> desktop_request(const CliOptions& opt) {
    using C = ChannelCommand;
    const auto request = [](C command, std::string argument = {}) {
        ChannelRequest r;
        r.command = command;
        r.argument = std::move(argument);
        return r;
    };
    if (opt.list_versions) {
        return request(C::list_versions);
    }
    // Tests that the option was given, not that it has text: a bare --undo holds an empty string
    // and must still be sent.
    if (opt.undo) {
        return request(C::undo, *opt.undo);
    }
    if (opt.status) {
        return request(C::status);
    }
    if (opt.pause || opt.resume) {
        return request(opt.pause ? C::pause : C::resume);
    }
    // Must precede the test for clean: --dry-run --clean becomes a dry run with the argument
    // "clean", where the other order would ask the desktop for a real rebuild.
    if (opt.dry_run) {
        return request(C::dry_run, opt.clean ? "clean" : "");
    }
    if (opt.sync_now || opt.clean) {
        return request(opt.clean ? C::clean : C::sync_now);
    }
    // Reached by --scan-duplicates, --ui-check and a start without a command.
    return std::nullopt;
}

int dispatch(const CliOptions& opt, DesktopEntry desktop) {
    // Answered before any file is loaded, so the version can be printed even when the settings
    // cannot be read.
    if (opt.version) {
        print(std::string(PROGRAM_TITLE) + " " + PROGRAM_VERSION);
        return 0;
    }
    logging::ensure_audit_logging();
    Settings cfg = load_config();
    AppState state = load_state();

    // Warnings go to the log and to the error output, and the command still runs.
    for (const auto& warning : setting_type_warnings(cfg)) {
        logging::get("tolvane.config").warn(warning);
        platform::write_err(std::string(PROGRAM_TITLE) + ": warning: " + warning + "\n");
    }
    // Only commands that exit are refused; a plain start without folders goes on to the desktop.
    if (opt.one_shot() && needs_setup(cfg)) {
        print(NOT_CONFIGURED_MSG);
        print(not_configured_details());
        return 2;
    }
    if (opt.scan_duplicates) {
        return scan_duplicates_command(cfg, opt.deep);
    }
    // Run here, or ask the running desktop: while one runs, it carries out the commands that
    // read or change the library, so its tray, its window and its records never fall behind.
    if (const auto request = desktop_request(opt)) {
        // No status means that no desktop took the command, and the local branches below carry it
        // out.
        if (const auto status = ask_running_desktop(*request, console())) {
            return *status;
        }
    }
    if (opt.list_versions) {
        return list_versions_command(cfg, state);
    }
    if (opt.undo) {
        return undo_command(cfg, state, *opt.undo);
    }
    if (opt.status) {
        print(std::string(PROGRAM_TITLE) + " status: " + (paused(state) ? "paused" : "running"));
        return 0;
    }
    if (opt.pause || opt.resume) {
        logging::setup_logging();
        // The lock needs a name to be held until the return: it covers the reload and the save
        // together, so a save by another run cannot fall between them and be lost.
        const LibraryLock library; // the rest of the state as another run may have just saved it
        state = load_state();
        // With both options given, pause wins, as it does in desktop_request.
        state["paused"] = opt.pause;
        save_state(state);
        print(opt.pause ? "Tolvane paused" : "Tolvane resumed");
        return 0;
    }
    if (opt.sync_now || opt.dry_run || opt.clean) {
        return sync_command(cfg, state, opt);
    }
    // Only a start without a one-shot command gets here, --ui-check included.
    if (desktop == nullptr) {
        return not_available("the desktop application");
    }
    return desktop(opt, cfg, state);
}

} // namespace

bool needs_setup(const Settings& cfg) {
    return serato_subcrates(cfg).empty() || roots(cfg).empty();
}

// Help goes to the normal output with 0, a usage error to the error output with 2. Exceptions from
// the command become a printed message and 2.
int run_command_line(const std::vector<std::string>& args, DesktopEntry desktop) {
    const ParseOutcome parsed = parse_arguments(args);
    switch (parsed.kind) {
    case ParseOutcome::Kind::help:
        platform::write_out(parsed.text);
        return 0;
    case ParseOutcome::Kind::usage_error:
        platform::write_err(parsed.text);
        return 2;
    case ParseOutcome::Kind::run:
        break;
    }
    try {
        return dispatch(parsed.options, desktop);
    } catch (const ConfigFileError& e) {
        print_error(e.what());
    } catch (const std::exception& e) {
        print_error(e.what());
        // A failure of the log itself is swallowed, so the message already printed and the status
        // 2 still stand.
        try {
            logging::log_exception(logging::get("tolvane"), "command failed",
                                   std::current_exception());
        } catch (...) {
        }
    }
    return 2;
}

} // namespace tolvane
