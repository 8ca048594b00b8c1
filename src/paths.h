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

inline std::filesystem::path to_fs(std::string_view utf8) {
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

inline std::string from_fs(const std::filesystem::path& p) {
    const std::u8string s = p.u8string();
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

#define TOLVANE_PATH_ALGEBRA                                                                       \
    /* Collapses "." and ".." and doubled separators; separators become the preferred one. */     \
    std::string normalize(std::string_view p);                                                     \
    bool is_absolute(std::string_view p);                                                          \
    std::string join(std::string_view a, std::string_view b);                                     \
    /* The folder part: "E:\\Music" for "E:\\Music\\House", "E:\\" for "E:\\Music". */            \
    std::string parent(std::string_view p);                                                        \
    /* The part after the last separator ("" when the path ends in one). */                       \
    std::string last_component(std::string_view p);                                               \
    /* `p` relative to `start`, components compared without regard to letter case; nothing    */  \
    /* when they lie on different drives. Both should be absolute.                             */  \
    std::optional<std::string> relative(std::string_view p, std::string_view start);              \
    bool same_drive(std::string_view a, std::string_view b);

namespace win {
inline constexpr char kSeparator = '\\';
TOLVANE_PATH_ALGEBRA
} // namespace win

namespace posix {
inline constexpr char kSeparator = '/';
TOLVANE_PATH_ALGEBRA
} // namespace posix

#undef TOLVANE_PATH_ALGEBRA

} // namespace tolvane::paths

#include "platform/path_flavour.h"
