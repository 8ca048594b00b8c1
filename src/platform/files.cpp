#include "platform/files.h"

#include "base/paths.h"
#include "platform/directory.h"
#include "platform/env.h"
#include "platform/process_id.h"

#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

namespace tolvane::platform {

namespace {

// For each temporary a replace of `path` has left beside it ("<name>.<pid>.<n>.tmp"): its name
// and whether the process that writes it still runs.
std::vector<std::pair<std::string, bool>> temporaries_of(const std::filesystem::path& path) {
    std::vector<std::pair<std::string, bool>> out;
    const std::string prefix = paths::from_fs(path.filename()) + ".";
    std::vector<DirectoryEntry> entries;
    try {
        entries = list_directory_entries(paths::from_fs(path.parent_path()));
    } catch (const std::system_error&) {
        return out;
    }
    for (const auto& e : entries) {
        const std::string& n = e.name;
        if (n.size() <= prefix.size() + 4 || n.compare(0, prefix.size(), prefix) != 0 ||
            n.compare(n.size() - 4, 4, ".tmp") != 0) {
            continue;
        }
        const std::string middle = n.substr(prefix.size(), n.size() - prefix.size() - 4);
        const auto dot = middle.find('.');
        if (dot == 0 || dot == std::string::npos || dot > 18 ||
            middle.find_first_not_of("0123456789.") != std::string::npos) {
            continue;
        }
        out.emplace_back(n, process_running(std::stoul(middle.substr(0, dot))));
    }
    return out;
}

// The change at which fault injection ends the process; 0 for never.
std::int64_t change_to_end_at() noexcept {
    try {
        const auto value = get_env(kEndAtFileChangeVariable);
        std::int64_t n = 0;
        if (!value || value->empty()) {
            return 0;
        }
        const char* end = value->data() + value->size();
        const auto [at, ec] = std::from_chars(value->data(), end, n);
        return ec == std::errc() && at == end && n > 0 ? n : 0;
    } catch (...) {
        return 0;
    }
}

} // namespace

void before_file_change() noexcept {
    static const std::int64_t end_at = change_to_end_at();
    if (end_at > 0) {
        static std::atomic<std::int64_t> changes{0};
        if (++changes == end_at) {
            std::_Exit(kEndedAtFileChange);
        }
    }
}

bool remove_path(const std::filesystem::path& path, std::error_code& ec) noexcept {
    before_file_change();
    return std::filesystem::remove(path, ec);
}

void rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
    before_file_change();
    std::filesystem::rename(from, to);
}

void rename_path(const std::filesystem::path& from, const std::filesystem::path& to,
                 std::error_code& ec) noexcept {
    before_file_change();
    std::filesystem::rename(from, to, ec);
}

bool replacement_abandoned(const std::filesystem::path& path) {
    const auto found = temporaries_of(path);
    for (const auto& [name, live] : found) {
        if (live) {
            return false;
        }
    }
    return !found.empty();
}

void write_file_replacing(const std::filesystem::path& path, std::string_view content) {
    static std::atomic<unsigned> counter{0};
    // A program ended half-way through a replace leaves its temporary; the next replace of the
    // same file clears those whose writer is gone, so they never pile up.
    for (const auto& [name, live] : temporaries_of(path)) {
        if (!live) {
            std::error_code ignored;
            remove_path(paths::to_fs(paths::from_fs(path.parent_path()), name), ignored);
        }
    }
    std::filesystem::path tmp = path;
    tmp += fmt::format(".{}.{}.tmp", current_process_id(), counter++);
    try {
        write_file_in_place(tmp, content);
    } catch (const std::system_error& e) {
        std::error_code ignored;
        remove_path(tmp, ignored);
        // The temporary is ours; the user knows the file it stands for.
        throw std::system_error(e.code(), "cannot write " + paths::from_fs(path));
    }
    try {
        replace_file(tmp, path);
    } catch (...) {
        std::error_code ignored;
        remove_path(tmp, ignored);
        throw;
    }
}

} // namespace tolvane::platform
