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
    // A failure comes back to the caller, who tells the DJ, instead of a box of the shell's own
    // that would hold this thread; a file type with no program registered gets the system's
    // "Open with" chooser instead of a failure.
    auto run = [&](const wchar_t* verb, ULONG quiet) {
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof(info);
        info.fMask = SEE_MASK_NOASYNC | quiet;
        info.lpVerb = verb;
        info.lpFile = target.c_str();
        info.nShow = SW_SHOWNORMAL;
        return ::ShellExecuteExW(&info) ? ERROR_SUCCESS : ::GetLastError();
    };
    DWORD error = run(L"open", SEE_MASK_FLAG_NO_UI);
    if (error == ERROR_NO_ASSOCIATION) {
        error = run(L"openas", 0);
    }
    const BOOL ok = error == ERROR_SUCCESS;
    if (SUCCEEDED(com)) {
        ::CoUninitialize();
    }
    if (!ok) {
        throw std::system_error(static_cast<int>(error), std::system_category(),
                                "the shell could not open " + path);
    }
}

} // namespace tolvane::platform
