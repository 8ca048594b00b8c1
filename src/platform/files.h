#pragma once
// Whole files: reading, writing in one go, and replacing safely. The one home for file content;
// how a read shares the file and how a replace waits differ between the systems. Errors are
// std::system_error carrying the system's message and naming the path.
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvane::platform {

// The whole content of a file. The read never stops another thread or program from replacing
// the file meanwhile, and on Windows the moment in which a replace refuses opens is waited
// out. Throws std::system_error ("cannot open PATH", "cannot read PATH") with an errno code.
std::string read_file(const std::filesystem::path& path);

// Writes `content` as the whole new content of `path` (created or rewritten) in one write, in
// place. Room for a longer content is taken before anything changes: when there is none (a full
// disk), the old content stays whole and a file this call created is removed again.
void write_file_in_place(const std::filesystem::path& path, std::string_view content);

// Writes `content` to a temporary file beside `path`, then renames it over `path`: a failure
// at any point leaves the old file whole.
void write_file_replacing(const std::filesystem::path& path, std::string_view content);

// True when a replace of `path` was begun by a program that has ended since (its temporary is
// there and nobody writes it).
bool replacement_abandoned(const std::filesystem::path& path);

// Moves `from` over `to` in one step, replacing `to` when it exists. Both lie in one folder.
// Throws std::system_error with the system's message on failure. On Windows a file that another
// program has open for a moment (a reader, a virus scanner) is waited for briefly.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace tolvane::platform
