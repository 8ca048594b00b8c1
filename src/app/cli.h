#pragma once
// The program's entry: parses the command line and runs one command, or starts the desktop.
#include "app/cli_args.h"
#include "appdata/config.h"

#include <string>
#include <vector>

namespace tolvane {

inline constexpr const char* NOT_CONFIGURED_MSG =
    "Tolvane is not configured yet \u2014 run Tolvane (no arguments) to set up your music "
    "folders.";

// True when there is no Serato Subcrates folder or no music root yet.
bool needs_setup(const Settings& cfg);

// What a start without a command runs: the desktop application, given the parsed options and the
// loaded records; answers the exit status. The core knows no toolkit, so the executable hands
// its desktop in; without one (a build without the toolkit) such a start says so and fails.
using DesktopEntry = int (*)(const CliOptions& options, Settings& cfg, AppState& state);

// What a DJ must fill in by hand before the program can run, with the settings file's path.
std::string not_configured_details();

// Runs the command line given without the program name; answers the exit status.
int run_command_line(const std::vector<std::string>& args, DesktopEntry desktop = nullptr);

} // namespace tolvane
