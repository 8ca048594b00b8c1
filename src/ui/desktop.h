#pragma once
// The desktop application: what a start without a command runs. This header holds no toolkit
// types, so main.cpp includes it in every build; a build without the toolkit links
// ui/desktop_none.cpp (no toolkit needed), whose entry is null.
#include "app/cli.h"

namespace tolvane {

// The desktop this executable carries, or null when it carries none.
DesktopEntry desktop_entry();

} // namespace tolvane
