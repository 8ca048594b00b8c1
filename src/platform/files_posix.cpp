#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "base/paths.h"

namespace tolvane::platform {

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot replace " + to.string());
    }
}

std::string read_file(const std::filesystem::path& path) {
    auto fail = [&](const char* what, int err) {
        throw std::system_error(err ? err : EIO, std::generic_category(),
                                std::string(what) + " " + paths::from_fs(path));
    };
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail("cannot open", errno);
    }
    std::string content;
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        content.append(buf, static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) {
        fail("cannot read", errno);
    }
    // A folder opens like a file here and reads as nothing.
    std::error_code ec;
    if (content.empty() && std::filesystem::is_directory(path, ec)) {
        fail("cannot read", EISDIR);
    }
    return content;
}

} // namespace tolvane::platform
