#pragma once
// Whole-file reads and writes. Errors are std::system_error carrying the system's message.
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvane {

// The file's whole content.
std::string read_file(const std::filesystem::path& path);

// Writes `content` as the whole new content of `path` (created or truncated) in one write.
void write_file_in_place(const std::filesystem::path& path, std::string_view content);

// Writes `content` to a temporary file beside `path`, then renames it over `path`: a failure
// at any point leaves the old file whole.
void write_file_replacing(const std::filesystem::path& path, std::string_view content);

} // namespace tolvane
