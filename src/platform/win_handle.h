#pragma once
// A Windows handle closed when its owner goes. Windows calls say "no handle" two ways (NULL and
// INVALID_HANDLE_VALUE); neither is closed.
#include <windows.h>

namespace tolvane::platform::win {

struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE v) : h(v) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset() {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) {
            ::CloseHandle(h);
        }
        h = nullptr;
    }
};

} // namespace tolvane::platform::win
