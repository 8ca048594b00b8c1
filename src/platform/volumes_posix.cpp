/*
 * Tells file systems apart by the device number from stat, which follows symbolic links to their
 * target.
 */
#include "platform/volumes.h"

#include <sys/stat.h>

namespace tolvane::platform {

std::optional<std::uint64_t> file_system_id(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.st_dev);
}

} // namespace tolvane::platform
