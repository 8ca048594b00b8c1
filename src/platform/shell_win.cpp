#include "platform/shell.h"

// windows.h comes first: the other Windows headers rely on it.
#include "platform/win_text.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <system_error>

namespace tolvane::platform {

void shell_open(const std::string& path) {
    // Shell extensions may use COM; this thread may already have it set up in another mode.
    const HRESULT com =
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring target = win::widen(path);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // No error dialog from the shell: the caller reports the failure itself.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = target.c_str();
    info.nShow = SW_SHOWNORMAL;
    const BOOL ok = ::ShellExecuteExW(&info);
    const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
    if (SUCCEEDED(com)) {
        ::CoUninitialize();
    }
    if (!ok) {
        throw std::system_error(static_cast<int>(error), std::system_category(),
                                "cannot open " + path + ": " + win::error_text(error));
    }
}

} // namespace tolvane::platform
