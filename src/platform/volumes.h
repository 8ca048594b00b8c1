#pragma once
// Which mounted file system a path lies on, so that the top of the one holding a folder (its
// mount point) can be found by walking up until the file system changes.
#include <cstdint>
#include <optional>
#include <string>

namespace tolvane::platform {

// The same number for every path on one file system; nothing when the path cannot be inspected
// (it does not exist, or the system will not tell).
std::optional<std::uint64_t> file_system_id(const std::string& path);

} // namespace tolvane::platform
