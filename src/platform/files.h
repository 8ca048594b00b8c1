#pragma once
// File operations whose semantics differ between the systems.
#include <filesystem>

namespace tolvane::platform {

// Moves `from` over `to` in one step, replacing `to` when it exists. Both lie in one folder.
// Throws std::system_error with the system's message on failure.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace tolvane::platform
