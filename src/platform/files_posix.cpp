#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace tolvane::platform {

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot replace " + to.string());
    }
}

} // namespace tolvane::platform
