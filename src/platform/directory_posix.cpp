#include "base/text.h"
#include "platform/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tolvane::platform {

namespace {

EntryType type_of(mode_t mode) {
    if (S_ISDIR(mode)) {
        return EntryType::directory;
    }
    if (S_ISREG(mode)) {
        return EntryType::regular_file;
    }
    if (S_ISLNK(mode)) {
        return EntryType::symlink;
    }
    return EntryType::other;
}

} // namespace

std::optional<std::vector<DirectoryEntry>>
list_directory(const std::string& folder,
               const std::function<bool(std::string_view name)>& wants_size, std::string* why) {
    auto refused = [why](int err) {
        if (why != nullptr) {
            *why = std::generic_category().message(err);
        }
        errno = err;
        return std::nullopt;
    };
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return refused(errno);
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int err = errno;
        ::close(fd);
        return refused(err);
    }
    std::vector<DirectoryEntry> out;
    while (const dirent* d = ::readdir(dir)) {
        const std::string_view raw(d->d_name);
        if (raw == "." || raw == "..") {
            continue;
        }
        DirectoryEntry entry;
        switch (d->d_type) {
        case DT_DIR:
            entry.type = EntryType::directory;
            break;
        case DT_REG:
            entry.type = EntryType::regular_file;
            break;
        case DT_LNK:
            entry.type = EntryType::symlink;
            break;
        case DT_UNKNOWN: {
            struct stat st {};
            if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;
            }
            entry.type = type_of(st.st_mode);
            break;
        }
        default:
            entry.type = EntryType::other;
        }
        if (text::is_valid_utf8(raw)) {
            entry.name.assign(raw);
        }
        if (entry.type == EntryType::regular_file && !entry.name.empty() &&
            wants_size(entry.name)) {
            struct stat st {};
            if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
                continue;
            }
            entry.size = static_cast<std::uint64_t>(st.st_size);
        }
        out.push_back(std::move(entry));
    }
    ::closedir(dir);
    return out;
}

std::vector<DirectoryEntry> list_directory_entries(const std::string& folder) {
    errno = 0;
    auto listed = list_directory(folder, [](std::string_view) { return false; });
    if (!listed) {
        throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(),
                                "cannot list " + folder);
    }
    return std::move(*listed);
}

} // namespace tolvane::platform
