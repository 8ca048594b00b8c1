/*
 * Makes a uniquely named folder under the system's temporary directory, resolves the test's
 * relative paths inside it and removes it all in the destructor. Removal and write_deep have one
 * variant for Windows and one for POSIX, because trees may be deeper than a single path can
 * express. The POSIX variants go from folder to folder by descriptor, so each call names one
 * component only.
 */
#include "support/temp_tree.h"

#include "base/paths.h"
#include "platform/directory.h"
#include "platform/files.h"
#include "platform/process_id.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <stdexcept>

namespace tolvane::testing {

namespace fs = std::filesystem;

TempTree::TempTree() {
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // The process id and clock reading keep separate runs apart; the counter keeps trees apart
    // that one process makes within the same clock tick.
    root_ = fs::temp_directory_path() /
            ("tolvane-test-" + std::to_string(platform::current_process_id()) + "-" +
             std::to_string(stamp) + "-" + std::to_string(counter++));
    fs::create_directories(root_);
}

namespace {

#ifdef _WIN32
// Through the platform's listing: std::filesystem's removal lists folders with the C runtime,
// which on Windows cannot list folders whose path is longer than 260 characters.
void remove_tree(const std::string& folder) {
    const auto listed = platform::list_directory(folder, [](std::string_view) { return false; });
    for (const auto& entry : listed ? *listed : std::vector<platform::DirectoryEntry>{}) {
        const std::string path = paths::native.join(folder, entry.name);
        // An entry without a name cannot be reached by a path; it is left to the remove_all in the
        // destructor.
        if (entry.name.empty()) {
            continue;
        }
        if (entry.type == platform::EntryType::directory) {
            remove_tree(path);
        } else {
            std::error_code ignored;
            fs::remove(paths::to_fs(path), ignored);
        }
    }
    std::error_code ignored;
    fs::remove(paths::to_fs(folder), ignored);
}
#else
// Relative to each parent, so a tree deeper than the system's path limit goes too.
void remove_inside(int folder) {
    // fdopendir takes over the descriptor it is given and closedir closes it, so it gets a
    // duplicate and `folder` stays usable for openat and unlinkat. The duplicate shares its read
    // position with `folder`, hence the rewind.
    const int listing = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (dir == nullptr) {
        if (listing >= 0) {
            ::close(listing);
        }
        return;
    }
    ::rewinddir(dir);
    // Names are gathered before anything is removed, so the folder does not change while it is
    // being read and its listing is closed before the recursion opens more.
    std::vector<std::string> names;
    while (const dirent* d = ::readdir(dir)) {
        const std::string_view name(d->d_name);
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(dir);
    for (const auto& name : names) {
        // Opens only real folders. A plain file fails on O_DIRECTORY and a symbolic link on
        // O_NOFOLLOW, so a link is itself unlinked and the folder it points to keeps its contents.
        const int sub = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (sub >= 0) {
            remove_inside(sub);
            ::close(sub);
            ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
        } else {
            ::unlinkat(folder, name.c_str(), 0);
        }
    }
}

void remove_tree(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        remove_inside(fd);
        ::close(fd);
    }
    ::rmdir(folder.c_str());
}
#endif

} // namespace

TempTree::~TempTree() {
    remove_tree(paths::from_fs(root_));
    // The error_code overloads report failure without throwing, which a destructor must not do.
    std::error_code ec;
    if (fs::exists(root_, ec)) {
        fs::remove_all(root_, ec); // what the listing left: names that are not text
    }
}

fs::path TempTree::path(std::string_view rel) const {
    // `rel` must be relative: joining an absolute path would discard root_.
    return root_ / paths::to_fs(rel);
}

fs::path TempTree::write(std::string_view rel, std::string_view content) const {
    const fs::path p = path(rel);
    fs::create_directories(p.parent_path());
    platform::write_file_in_place(p, content);
    return p;
}

fs::path TempTree::mkdir(std::string_view rel) const {
    const fs::path p = path(rel);
    fs::create_directories(p);
    return p;
}

std::string TempTree::write_deep(std::string_view rel, int levels, std::string_view level_name,
                                 std::string_view file, std::string_view content) const {
    // With the system's separators throughout, as a walk of the tree reaches it.
    std::string deep = paths::native.normalize(paths::from_fs(mkdir(rel)));
#ifdef _WIN32
    for (int i = 0; i < levels; ++i) {
        deep = paths::native.join(deep, level_name);
    }
    fs::create_directories(paths::to_fs(deep));
    platform::write_file_in_place(paths::to_fs(deep, file), content);
#else
    // Holds one folder open at a time: make the child, open it, close the parent. With levels 2
    // and level_name "a", the file ends up in rel/a/a.
    int fd = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string name(level_name);
    for (int i = 0; i < levels && fd >= 0; ++i) {
        ::mkdirat(fd, name.c_str(), 0755);
        const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        // A failed open leaves -1 here, which ends the loop, skips the file and leads to the throw
        // below.
        fd = sub;
        deep = paths::native.join(deep, name);
    }
    const int out =
        fd >= 0 ? ::openat(fd, std::string(file).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : -1;
    // A short write counts as a failure too, so a test never goes on with a truncated file.
    const bool written = out >= 0 && ::write(out, content.data(), content.size()) ==
                                         static_cast<ssize_t>(content.size());
    if (out >= 0) {
        ::close(out);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    if (!written) {
        throw std::runtime_error("cannot make the deep tree under " + std::string(rel));
    }
#endif
    return deep;
}

std::string TempTree::read(std::string_view rel) const {
    return platform::read_file(path(rel));
}

bool TempTree::exists(std::string_view rel) const {
    return fs::exists(path(rel));
}

} // namespace tolvane::testing
