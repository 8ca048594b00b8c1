#include "platform/files.h"

#include "base/paths.h"
#include "platform/directory.h"
#include "platform/env.h"
#include "platform/files_os.h"
#include "platform/process_id.h"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tolvane::platform {

namespace {

// A temporary's name is "<name>.<pid>.<n>.tmp"; a name too long to take the rest within one
// component's limit is cut short first (only temporaries of such long names can then meet).
constexpr std::size_t kTemporaryNameLimit = paths::MAX_FILE_NAME - 28;

std::string temporary_base(const std::filesystem::path& path) {
    std::string name = paths::from_fs(path.filename());
    if (paths::file_name_units(name) <= kTemporaryNameLimit) {
        return name;
    }
    // Cut at a character's start, so the name stays valid UTF-8.
    std::size_t keep = 0;
    for (std::size_t pos = 0; pos < name.size();) {
        std::size_t next = pos + 1;
        while (next < name.size() && (static_cast<unsigned char>(name[next]) & 0xC0) == 0x80) {
            ++next;
        }
        if (paths::file_name_units(std::string_view(name).substr(0, next)) > kTemporaryNameLimit) {
            break;
        }
        keep = pos = next;
    }
    name.resize(keep);
    return name;
}

struct Temporary {
    std::string name;         // the temporary's own name
    std::string base;         // the name of the file it stands for, as temporary_base gives it
    unsigned long writer = 0; // the process that writes it
};

// The parts of a temporary's name; nothing for a name of any other form.
std::optional<Temporary> parse_temporary(const std::string& name) {
    constexpr std::string_view suffix = ".tmp";
    if (name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return std::nullopt;
    }
    const std::string_view stem(name.data(), name.size() - suffix.size());
    const auto counter_dot = stem.rfind('.');
    if (counter_dot == std::string_view::npos || counter_dot == 0) {
        return std::nullopt;
    }
    const auto pid_dot = stem.rfind('.', counter_dot - 1);
    if (pid_dot == std::string_view::npos || pid_dot == 0) {
        return std::nullopt;
    }
    const auto digits = [](std::string_view part) {
        return !part.empty() && part.size() <= 18 &&
               part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    const std::string_view pid = stem.substr(pid_dot + 1, counter_dot - pid_dot - 1);
    if (!digits(pid) || !digits(stem.substr(counter_dot + 1))) {
        return std::nullopt;
    }
    Temporary t;
    const auto [at, ec] = std::from_chars(pid.data(), pid.data() + pid.size(), t.writer);
    if (ec != std::errc()) {
        return std::nullopt;
    }
    t.name = name;
    t.base = std::string(stem.substr(0, pid_dot));
    return t;
}

std::vector<Temporary> temporaries_in(const std::filesystem::path& folder) {
    std::vector<Temporary> out;
    std::vector<DirectoryEntry> entries;
    try {
        entries = list_directory_entries(paths::from_fs(folder));
    } catch (const std::system_error&) {
        return out;
    }
    for (const auto& e : entries) {
        if (e.type != EntryType::regular_file) {
            continue;
        }
        if (auto t = parse_temporary(e.name)) {
            out.push_back(std::move(*t));
        }
    }
    return out;
}

// For each temporary a replace of `path` has left beside it: its name and whether the process
// that writes it still runs.
std::vector<std::pair<std::string, bool>> temporaries_of(const std::filesystem::path& path) {
    std::vector<std::pair<std::string, bool>> out;
    const std::string base = temporary_base(path);
    for (const auto& t : temporaries_in(path.parent_path())) {
        if (t.base == base) {
            out.emplace_back(t.name, process_running(t.writer));
        }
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

namespace os {

std::filesystem::path temporary_beside(const std::filesystem::path& path) {
    static std::atomic<unsigned> counter{0};
    return paths::to_fs(
        paths::from_fs(path.parent_path()),
        fmt::format("{}.{}.{}.tmp", temporary_base(path), current_process_id(), counter++));
}

void fail(const char* what, const std::filesystem::path& path, int err) {
    throw std::system_error(err ? err : EIO, std::generic_category(),
                            std::string(what) + " " + paths::from_fs(path));
}

} // namespace os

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

namespace {

// Writes `content` to a fresh flushed temporary beside `path` and moves it over `path`.
void replace_through_temporary(const std::filesystem::path& path, std::string_view content) {
    const std::filesystem::path tmp = os::temporary_beside(path);
    try {
        os::write_file(tmp, content, true);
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

} // namespace

void write_file_in_place(const std::filesystem::path& path, std::string_view content) {
    os::write_file(path, content, false);
}

void write_file_flushed(const std::filesystem::path& path, std::string_view content) {
    os::write_file(path, content, true);
}

void write_file_replacing(const std::filesystem::path& path, std::string_view content) {
    // A program ended half-way through a replace leaves its temporary; the next replace of the
    // same file clears those whose writer is gone, so they never pile up.
    remove_abandoned_temporaries_of(path);
    replace_through_temporary(path, content);
}

std::size_t remove_abandoned_temporaries_of(const std::filesystem::path& path) {
    std::size_t removed = 0;
    for (const auto& [name, live] : temporaries_of(path)) {
        std::error_code ec;
        if (!live && remove_path(paths::to_fs(paths::from_fs(path.parent_path()), name), ec)) {
            ++removed;
        }
    }
    return removed;
}

void rewrite_file(const std::filesystem::path& path, std::string_view content) {
    os::refuse_unwritable(path);
    replace_through_temporary(path, content);
}

std::size_t remove_abandoned_temporaries(const std::filesystem::path& folder) {
    std::size_t removed = 0;
    for (const auto& t : temporaries_in(folder)) {
        std::error_code ec;
        if (!process_running(t.writer) &&
            remove_path(paths::to_fs(paths::from_fs(folder), t.name), ec)) {
            ++removed;
        }
    }
    return removed;
}

} // namespace tolvane::platform
