#pragma once
// The program's entry: parses the command line and runs one command, or starts the desktop.
#include "base/config.h"

#include <string>
#include <vector>

namespace tolvane {

inline constexpr const char* NOT_CONFIGURED_MSG =
    "Tolvane is not configured yet \u2014 run Tolvane (no arguments) to set up your music "
    "folders.";

// True when there is no Serato Subcrates folder or no music root yet.
bool needs_setup(const Settings& cfg);

// Runs the command line given without the program name; answers the exit status.
int run_command_line(const std::vector<std::string>& args);

} // namespace tolvane
