// The Linux command-line program: it carries no toolkit, so that a one-shot command starts like
// a small tool. A start that runs the desktop becomes the desktop program built beside it, with
// the same arguments: the same process, standard streams and exit status, and the desktop
// program runs the whole command line as before.
#include "app/cli_args.h"
#include "base/paths.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/exec.h"
#include "ui/desktop.h"

namespace tolvane {

namespace {

// What the command line answers without the desktop: help, usage errors, the version and the
// one-shot commands. Any other start is the desktop's.
bool answered_here(const ParseOutcome& parsed) {
    return parsed.kind != ParseOutcome::Kind::run || parsed.options.version ||
           parsed.options.one_shot();
}

int cannot_start(const std::string& what) {
    platform::write_err(std::string(PROGRAM_TITLE) + ": error: cannot start the desktop: " + what +
                        "\n");
    return 2;
}

} // namespace

// Every start that would run the desktop was handed over before the command line ran.
DesktopEntry desktop_entry() {
    return nullptr;
}

std::optional<int> hand_over_desktop_start(const std::vector<std::string>& args) {
    if (answered_here(parse_arguments(args))) {
        return std::nullopt;
    }
    const std::string self = platform::self_exe_path();
    if (self.empty()) {
        // Never a path relative to the working folder: that could start any program there.
        return cannot_start("this program's own folder is unknown");
    }
    const std::string program =
        paths::from_fs(paths::to_fs(self).parent_path() / TOLVANE_DESKTOP_PROGRAM);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string reason = platform::replace_process(program, argv);
    return cannot_start(program + ": " + reason);
}

} // namespace tolvane
