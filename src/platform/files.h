#pragma once
// Whole files: reading, writing in one go, and replacing safely. The one home for file content;
// how a read shares the file and how a replace waits differ between the systems. Errors are
// std::system_error carrying the system's message and naming the path.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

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

// A file or an empty folder deleted, as std::filesystem::remove does: false, with no error, when
// there was nothing to delete.
bool remove_path(const std::filesystem::path& path, std::error_code& ec) noexcept;

// A file or folder moved to `to` on the same volume, replacing a file there, as
// std::filesystem::rename does; the first throws std::filesystem::filesystem_error.
void rename_path(const std::filesystem::path& from, const std::filesystem::path& to);
void rename_path(const std::filesystem::path& from, const std::filesystem::path& to,
                 std::error_code& ec) noexcept;

// Fault injection, for the tests that end the program part-way through its work. With the
// environment variable TOLVANE_END_AT_FILE_CHANGE set to a whole number N of 1 or more, the
// process ends with status kEndedAtFileChange right before its Nth change of a file through the
// functions above: a write (write_file_in_place, and each one inside write_file_replacing), a
// rename (replace_file, rename_path) or a delete (remove_path). Changes 1 to N-1 are done whole,
// the Nth not at all, and the process ends as a kill ends it: no destructor runs and no buffered
// output is written. The variable is read once, at the first change; unset, or not such a
// number, nothing ever happens and each change costs one test of a constant.
inline constexpr const char* kEndAtFileChangeVariable = "TOLVANE_END_AT_FILE_CHANGE";
inline constexpr int kEndedAtFileChange = 86;
// Called by each of the functions above before it changes anything.
void before_file_change() noexcept;

} // namespace tolvane::platform
