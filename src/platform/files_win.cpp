#include "paths.h"
#include "platform/files.h"
#include "platform/win_text.h"

#include <system_error>
#include <windows.h>

namespace tolvane::platform {

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!::MoveFileExW(from.wstring().c_str(), to.wstring().c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = ::GetLastError();
        throw std::system_error(static_cast<int>(code), std::system_category(),
                                "cannot replace " + paths::from_fs(to) + ": " +
                                    win::error_text(code));
    }
}

} // namespace tolvane::platform
