#pragma once
// File operations whose semantics differ between the systems.
#include <filesystem>
#include <string>

namespace tolvane::platform {

// Moves `from` over `to` in one step, replacing `to` when it exists. Both lie in one folder.
// Throws std::system_error with the system's message on failure. On Windows a file that another
// program has open for a moment (a reader, a virus scanner) is waited for briefly.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// The whole content of a file. The read never stops another thread or program from replacing
// the file meanwhile, and on Windows the moment in which a replace refuses opens is waited
// out. Throws std::system_error ("cannot open PATH", "cannot read PATH") with an errno code.
std::string read_whole_file(const std::filesystem::path& path);

} // namespace tolvane::platform
