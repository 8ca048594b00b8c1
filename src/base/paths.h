#pragma once
// Path text, two ways: the program's own rules are Windows rules (drive letters, "\", letter
// case ignored when components are compared), and paths::win implements them on every host so
// they are tested everywhere; paths::posix is the same algebra for "/" paths. paths::native is
// the one of the system the program runs on. Also: conversions between UTF-8 text and
// std::filesystem paths, which every file-system call goes through.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::paths {

// The path every file-system call takes. On Windows an absolute path too long for the usual form
// is given in the long form (below), so that deep folders and long names work. Join a name to a
// folder before converting (to_fs(native.join(folder, name))), so the whole path is measured.
std::filesystem::path to_fs(std::string_view utf8);
// The path of `name` inside `folder`, measured whole.
std::filesystem::path to_fs(std::string_view folder, std::string_view name);
// UTF-8 text of a path, as a user writes it: on Windows without the long form's prefix.
std::string from_fs(const std::filesystem::path& p);

// Windows' long form of an absolute path: "\\?\C:\Music" for C:\Music, and
// "\\?\UNC\nas\share\x" for \\nas\share\x. The system takes that form literally, so it is
// normalised first. Any other path keeps its text, with "\" separators.
std::string long_form(std::string_view windows_path);
// The inverse: C:\Music for "\\?\C:\Music"; a path not in the long form comes back as it is.
std::string without_long_prefix(std::string_view windows_path);

// One set of path rules. paths::win and paths::posix are the two there are.
class PathRules {
public:
    constexpr explicit PathRules(bool windows) : windows_(windows) {}

    bool windows() const { return windows_; }
    char separator() const { return windows_ ? '\\' : '/'; }

    // Collapses "." and ".." and doubled separators; separators become the preferred one.
    std::string normalize(std::string_view p) const;
    bool is_absolute(std::string_view p) const;
    std::string join(std::string_view a, std::string_view b) const;
    // The folder part: "E:\\Music" for "E:\\Music\\House", "E:\\" for "E:\\Music".
    std::string parent(std::string_view p) const;
    // The top of the drive or share a path lies on: "C:\\", "\\\\server\\share\\", "/"; "" for a
    // path that is not absolute.
    std::string root(std::string_view p) const;
    // The part after the last separator ("" when the path ends in one).
    std::string last_component(std::string_view p) const;
    // `p` without the separators it ends in ("E:\\Serato\\" gives "E:\\Serato"), a lone "/"
    // kept.
    std::string without_trailing_separators(std::string p) const;
    // `p` relative to `start`, components compared without regard to letter case; nothing when
    // they lie on different drives. Both should be absolute.
    std::optional<std::string> relative(std::string_view p, std::string_view start) const;
    bool same_drive(std::string_view a, std::string_view b) const;

private:
    bool windows_;
};

inline constexpr PathRules win{true};
inline constexpr PathRules posix{false};
// The rules of the system the program is built for; the build says which (TOLVANE_WINDOWS_BUILD).
inline constexpr const PathRules& native = TOLVANE_WINDOWS_BUILD ? win : posix;

// True for the top of a drive or share itself ("E:\\", "\\\\nas\\dj", "/"): a folder with no
// name of its own.
bool is_drive_root(std::string_view p, const PathRules& rules = native);

// The longest name one path component may have, in the units the system counts: UTF-16 code
// units on Windows, bytes elsewhere. Both kinds of system take 255.
inline constexpr std::size_t MAX_FILE_NAME = 255;
// The length of a UTF-8 name in those units, and the word for them as a user reads it:
// "characters", or "bytes" for a name whose bytes are more than its characters.
std::size_t file_name_units(std::string_view name);
std::string_view file_name_unit_word(std::string_view name);

// True for a name that is one path component valid on Windows: not empty, not "." or "..", no
// separator or any of <>:"|?* or control character, no trailing dot or blank. Names the user
// types for folders and crates are held to it, whatever system the program runs on.
bool is_valid_file_name(std::string_view name);

} // namespace tolvane::paths
