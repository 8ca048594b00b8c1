/*
 * Lists folders through open descriptors: entry types come from readdir where the file system
 * gives them, and any further look at an entry goes by its name relative to the folder's
 * descriptor. OpenFolder owns that descriptor and uses it both for listing and for opening
 * sub-folders; the free functions open one, list it and let it close. Failures pass through fail,
 * which leaves the reason in FolderFailure and the code in errno, where list_directory_entries
 * picks it up.
 */
#include "base/text.h"
#include "platform/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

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

void fail(FolderFailure* failure, int err) {
    if (failure != nullptr) {
        failure->reason = std::generic_category().message(err);
        failure->gone = err == ENOENT;
    }
    // Set last, because building the message may change errno and list_directory_entries reads it
    // afterwards.
    errno = err;
}

} // namespace

std::optional<OpenFolder> OpenFolder::open(const std::string& path, FolderFailure* failure) {
    OpenFolder folder;
    folder.fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder.fd_ < 0) {
        fail(failure, errno);
        return std::nullopt;
    }
    return folder;
}

std::optional<OpenFolder> OpenFolder::open_child(const std::string& name,
                                                 FolderFailure* failure) const {
    OpenFolder folder;
    // O_NOFOLLOW guards just the last component, so the name should be a single one; a link there
    // makes the open fail.
    folder.fd_ = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder.fd_ < 0) {
        fail(failure, errno);
        return std::nullopt;
    }
    return folder;
}

// The source is left at -1, which its destructor skips, so the descriptor is closed once.
OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

OpenFolder::~OpenFolder() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// The duplicate shares its read position with fd_, so listings of one OpenFolder may follow each
// other but must not overlap.
std::optional<std::vector<DirectoryEntry>>
OpenFolder::list(const std::function<bool(std::string_view name)>& wants_size,
                 FolderFailure* failure) const {
    // The listing reads through a descriptor of its own; this one stays for opening sub-folders.
    const int listing = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (listing < 0) {
        fail(failure, errno);
        return std::nullopt;
    }
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        // Saved because close may change errno. A failed fdopendir leaves the duplicate to be
        // closed here; after a success closedir closes it.
        const int err = errno;
        ::close(listing);
        fail(failure, err);
        return std::nullopt;
    }
    ::rewinddir(dir); // the copy shares its position with this descriptor
    const int fd = fd_;
    std::vector<DirectoryEntry> out;
    // An entry gone since the listing is passed over; any other failure to inspect one makes
    // the folder unreadable, so its entries are never silently missing.
    int failed = 0;
    for (;;) {
        // readdir returns null both at the end and on an error, so errno must be cleared first to
        // tell them apart.
        errno = 0;
        const dirent* d = ::readdir(dir);
        if (d == nullptr) {
            failed = errno; // 0 at the end of the listing
            break;
        }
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
        // Some file systems give no type in the listing, so the entry itself is asked.
        case DT_UNKNOWN: {
            struct stat st {};
            if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) {
                    failed = errno;
                    // Leaves just the switch; the test of failed below it ends the loop.
                    break;
                }
                continue;
            }
            entry.type = type_of(st.st_mode);
            break;
        }
        default:
            entry.type = EntryType::other;
        }
        if (failed != 0) {
            break;
        }
        // An invalid name stays empty but its entry is kept, so the caller can tell that something
        // is there; its size is not read.
        if (text::is_valid_utf8(raw)) {
            entry.name.assign(raw);
        }
        if (entry.type == EntryType::symlink) {
            // Never followed, but a link where a folder was is told apart from one to a file.
            struct stat target {};
            // Flags of 0 follow the link; a broken one fails here and counts as not leading to a
            // folder.
            entry.links_to_folder =
                ::fstatat(fd, d->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
        }
        if (entry.type == EntryType::regular_file && !entry.name.empty() &&
            wants_size(entry.name)) {
            struct stat st {};
            if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) {
                    failed = errno;
                    break;
                }
                continue;
            }
            // The name may have come to mean something else since readdir; such an entry is
            // dropped instead of keeping a stale type.
            if (!S_ISREG(st.st_mode)) {
                continue;
            }
            entry.size = static_cast<std::uint64_t>(st.st_size);
        }
        out.push_back(std::move(entry));
    }
    ::closedir(dir);
    if (failed != 0) {
        fail(failure, failed);
        return std::nullopt;
    }
    return out;
}

std::optional<std::vector<DirectoryEntry>>
list_directory(const std::string& folder,
               const std::function<bool(std::string_view name)>& wants_size, std::string* why) {
    FolderFailure failure;
    std::optional<std::vector<DirectoryEntry>> listed;
    if (auto open = OpenFolder::open(folder, &failure)) {
        listed = open->list(wants_size, &failure);
    }
    if (!listed && why != nullptr) {
        *why = failure.reason;
    }
    return listed;
}

std::vector<DirectoryEntry> list_directory_entries(const std::string& folder) {
    errno = 0;
    auto listed = list_directory(folder, [](std::string_view) { return false; });
    if (!listed) {
        // EIO stands in when no code was left in errno.
        throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(),
                                "cannot list " + folder);
    }
    return std::move(*listed);
}

} // namespace tolvane::platform
