#pragma once
// The system's own font files.
#include <optional>
#include <string>

namespace tolvane::platform {

// The full path of the named font file (for example "arialbd.ttf") in the system's font folder,
// or nothing when the system has no such file. Systems without a Windows font folder have none.
std::optional<std::string> system_font_file(const std::string& file_name);

} // namespace tolvane::platform
