#include "platform/files.h"

#include "base/paths.h"
#include "platform/process_id.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fmt/format.h>
#include <fstream>
#include <system_error>

namespace tolvane::platform {

namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int err) {
    throw std::system_error(err ? err : EIO, std::generic_category(),
                            what + " " + paths::from_fs(path));
}

} // namespace

void write_file_in_place(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        fail("cannot open", path, errno);
    }
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    if (!out) {
        fail("cannot write", path, errno);
    }
}

void write_file_replacing(const std::filesystem::path& path, std::string_view content) {
    static std::atomic<unsigned> counter{0};
    std::filesystem::path tmp = path;
    tmp += fmt::format(".{}.{}.tmp", current_process_id(), counter++);
    try {
        write_file_in_place(tmp, content);
        replace_file(tmp, path);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
        throw;
    }
}

} // namespace tolvane::platform
