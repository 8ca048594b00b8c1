#pragma once
// Whole files: reading, writing in one go, and replacing safely. The one home for file content;
// how a read shares the file and how a replace waits differ between the systems. Errors are
// std::system_error carrying the system's message and naming the path.
#include <cstddef>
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

// As write_file_in_place, and flushed to the disk before it returns, so that nothing done after
// it (a rename, a record of it) can reach the disk before its bytes.
void write_file_flushed(const std::filesystem::path& path, std::string_view content);

// Writes `content` to a temporary file beside `path`, flushes it to the disk, then renames it
// over `path`: a failure or an end at any point leaves the old file whole. Temporaries of `path`
// whose writer has ended are cleared first.
void write_file_replacing(const std::filesystem::path& path, std::string_view content);

// Gives `path` the whole new content as write_file_replacing does, for a file among many in one
// folder (a crate): refused, with the file left as it was, wherever a write in place would be
// refused (a read-only file, one another program holds open without sharing, a folder), and
// without looking for older temporaries (remove_abandoned_temporaries clears a folder's at once).
// A failure removes its temporary; the error names `path`.
void rewrite_file(const std::filesystem::path& path, std::string_view content);

// Removes from `folder` every temporary that a replace left when its process ended half-way
// (its writer no longer runs); answers how many went. A folder that cannot be listed has none.
std::size_t remove_abandoned_temporaries(const std::filesystem::path& folder);
// The same for the temporaries of the one file `path`, in a folder that holds other files too.
std::size_t remove_abandoned_temporaries_of(const std::filesystem::path& path);

// Flushes a folder's entries (names created, renamed or removed in it) to the disk, so that what
// is written after cannot reach it before them. Nothing where the system writes names through
// (Windows, with the moves above); failures are ignored.
void flush_folder(const std::filesystem::path& folder) noexcept;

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
// functions above: each step of a write (write_file_in_place and the writes inside the others:
// opening, which may create the file, taking room, writing the bytes, setting the size), a
// rename (replace_file, rename_path) or a delete (remove_path). Changes 1 to N-1 are done whole,
// the Nth not at all, and the process ends as a kill ends it: no destructor runs and no buffered
// output is written. So an end can fall between a write's steps, as a kill can. The variable is
// read once, at the first change; unset, or not such a number, nothing ever happens and each change
// costs one test of a constant.
inline constexpr const char* kEndAtFileChangeVariable = "TOLVANE_END_AT_FILE_CHANGE";
inline constexpr int kEndedAtFileChange = 86;
// Called by each of the functions above before it changes anything.
void before_file_change() noexcept;

} // namespace tolvane::platform
