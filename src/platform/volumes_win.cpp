#include "platform/volumes.h"

// windows.h comes first: the other Windows headers rely on it.
#include "platform/win_text.h"

#include <windows.h>

namespace tolvane::platform {

std::optional<std::uint64_t> file_system_id(const std::string& path) {
    // Backup semantics let a folder be opened too; nothing is read or locked.
    HANDLE h = ::CreateFileW(win::widen(path).c_str(), 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = ::GetFileInformationByHandle(h, &info);
    ::CloseHandle(h);
    if (!ok) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.dwVolumeSerialNumber);
}

} // namespace tolvane::platform
