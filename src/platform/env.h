#pragma once
// Environment variables and the user's home folder, as UTF-8.
#include <optional>
#include <string>

namespace tolvane::platform {

// The variable's value, or nothing when it is not set.
std::optional<std::string> get_env(const std::string& name);
// Sets (or, with nothing, removes) a variable of this process; children inherit it.
void set_env(const std::string& name, const std::optional<std::string>& value);
// The user's home folder; empty when the system knows none.
std::string home_dir();
// True when a graphical session can show windows: always on Windows; elsewhere only with an X or
// Wayland display, or a toolkit platform named in QT_QPA_PLATFORM.
bool has_graphical_session();
// The full path of the running executable.
std::string self_exe_path();

} // namespace tolvane::platform
