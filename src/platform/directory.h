#pragma once
// Listing one folder the fast way: entry types from the listing itself, symbolic links never
// followed, and sizes only for the files the caller asks about (Windows lists them for free;
// elsewhere each costs a stat relative to the open folder).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::platform {

enum class EntryType { directory, regular_file, symlink, other };

struct DirectoryEntry {
    std::string name; // UTF-8; empty when the name is not valid text
    EntryType type = EntryType::other;
    std::optional<std::uint64_t> size; // for regular files the caller asked about
    bool links_to_folder = false;      // a symbolic link (or junction) whose target is a folder
};

// The folder's entries without "." and "..", or nothing when it cannot be listed (then `why`,
// when given, receives the system's reason). An entry that is gone by the time its type or size
// is read is left out; one that cannot be inspected for any other reason (a folder that can be
// listed but not entered) makes the folder one that cannot be listed.
std::optional<std::vector<DirectoryEntry>>
list_directory(const std::string& folder,
               const std::function<bool(std::string_view name)>& wants_size,
               std::string* why = nullptr);

// Why a folder could not be opened or listed.
struct FolderFailure {
    std::string reason; // the system's
    bool gone = false;  // it does not exist (any more)
};

// A folder held open for listing, whose sub-folders are opened through it (on POSIX relative to
// its descriptor, on Windows by the long form of their path), so how deep a tree goes is never
// bounded by how long its paths grow. Each open folder holds a descriptor until it is destroyed.
class OpenFolder {
public:
    // Symbolic links on the way to `path` are followed (a configured music folder may be one).
    static std::optional<OpenFolder> open(const std::string& path,
                                          FolderFailure* failure = nullptr);
    // The sub-folder `name` of this one; a symbolic link there is not followed.
    std::optional<OpenFolder> open_child(const std::string& name,
                                         FolderFailure* failure = nullptr) const;
    // The entries as list_directory gives them.
    std::optional<std::vector<DirectoryEntry>>
    list(const std::function<bool(std::string_view name)>& wants_size,
         FolderFailure* failure = nullptr) const;

    OpenFolder(OpenFolder&& other) noexcept;
    OpenFolder& operator=(OpenFolder&& other) noexcept;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    ~OpenFolder();

private:
    OpenFolder() = default;
    int fd_ = -1;      // POSIX: the folder's descriptor
    std::string path_; // Windows: the folder's path
};

// The same without sizes, for a caller that needs to know why a folder cannot be listed: throws
// std::system_error with the system's message, naming the folder. Use it rather than
// std::filesystem's listing, which some C runtimes cannot give for long paths.
std::vector<DirectoryEntry> list_directory_entries(const std::string& folder);

} // namespace tolvane::platform
