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
};

// The folder's entries without "." and "..", or nothing when it cannot be listed (then `why`,
// when given, receives the system's reason). An entry whose type or size cannot be read is left
// out.
std::optional<std::vector<DirectoryEntry>>
list_directory(const std::string& folder,
               const std::function<bool(std::string_view name)>& wants_size,
               std::string* why = nullptr);

// The same without sizes, for a caller that needs to know why a folder cannot be listed: throws
// std::system_error with the system's message, naming the folder. Use it rather than
// std::filesystem's listing, which some C runtimes cannot give for long paths.
std::vector<DirectoryEntry> list_directory_entries(const std::string& folder);

} // namespace tolvane::platform
