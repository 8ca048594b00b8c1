#pragma once
// Starting the program when the user logs in. Windows: the value "Tolvane Pro" under the current
// user's Run key, holding the quoted path of the executable. Elsewhere: the XDG autostart entry
// ~/.config/autostart/tolvane-pro.desktop, whose presence is the setting.
#include <optional>
#include <string>

namespace tolvane::platform {

// Failures other than "not set" (the key cannot be opened, access denied) are thrown.
bool autostart_enabled();
// Sets or removes the entry; removing an absent entry is not an error.
void set_autostart(bool enabled, const std::string& exe_path);
// The command the entry starts (the quoted executable path), or nothing when there is none.
std::optional<std::string> autostart_command();

} // namespace tolvane::platform
