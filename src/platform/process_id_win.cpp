#include "platform/process_id.h"

#include <windows.h>

namespace tolvane::platform {

unsigned long current_process_id() {
    return ::GetCurrentProcessId();
}

bool process_running(unsigned long id) {
    HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (h == nullptr) {
        // No such process, unless it exists and only the access is refused.
        return ::GetLastError() == ERROR_ACCESS_DENIED;
    }
    const bool running = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    ::CloseHandle(h);
    return running;
}

} // namespace tolvane::platform
