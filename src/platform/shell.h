#pragma once
// Handing a file or folder to the program the desktop has registered for it.
#include <string>

namespace tolvane::platform {

// Opens the path as a double-click in the file manager would. Throws std::system_error when
// the desktop cannot open it (no program registered, the path missing, no opener installed).
void shell_open(const std::string& path);

} // namespace tolvane::platform
