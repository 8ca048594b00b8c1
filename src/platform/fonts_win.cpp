/*
 * Finds a font file in the Windows fonts folder: the shell names the folder, the file name is
 * joined to it, and the path is returned only when a regular file is there.
 */
#include "platform/fonts.h"

// windows.h comes first: the other Windows headers rely on it.
#include "platform/win_text.h"

#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <filesystem>
#include <system_error>

namespace tolvane::platform {

std::optional<std::string> system_font_file(const std::string& file_name) {
    PWSTR folder = nullptr;
    if (FAILED(::SHGetKnownFolderPath(FOLDERID_Fonts, 0, nullptr, &folder))) {
        ::CoTaskMemFree(folder);
        return std::nullopt;
    }
    const std::filesystem::path path = std::filesystem::path(folder) / win::widen(file_name);
    ::CoTaskMemFree(folder);
    // With an error code given, a failed query reads as not found instead of throwing.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        return std::nullopt;
    }
    return win::narrow(path.wstring());
}

} // namespace tolvane::platform
