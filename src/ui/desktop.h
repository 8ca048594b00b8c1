#pragma once
// The desktop application: what a start without a command runs. This header holds no toolkit
// types, so main.cpp includes it in every build; a build without the toolkit links
// ui/desktop_none.cpp (no toolkit needed), whose entry is null, and the Linux command-line
// program links ui/desktop_program.cpp, which hands desktop starts to the desktop program.
#include "app/cli.h"

#include <optional>
#include <string>
#include <vector>

namespace tolvane {

// The desktop this executable carries, or null when it carries none.
DesktopEntry desktop_entry();

// Where the desktop is a program of its own, a start that runs the desktop becomes that program,
// given the same arguments; answers the exit status only when it could not. Answers nothing for
// every other start, and in an executable that carries its desktop: the command line runs here.
std::optional<int> hand_over_desktop_start(const std::vector<std::string>& args);

} // namespace tolvane
