#pragma once
// Conversions between the program's UTF-8 text and std::filesystem paths. Every file-system call
// goes through these so that non-ASCII names survive on Windows, where paths are UTF-16.
#include <filesystem>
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

} // namespace tolvane::paths
