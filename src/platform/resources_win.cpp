#include "platform/resources.h"

// windows.h comes first: the other Windows headers rely on it.
#include <windows.h>

#include <malloc.h>
#include <psapi.h>

namespace tolvane::platform {

std::uint64_t peak_memory_bytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) {
        return 0;
    }
    return counters.PeakWorkingSetSize;
}

std::uint64_t resident_memory_bytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) {
        return 0;
    }
    return counters.WorkingSetSize;
}

std::chrono::microseconds cpu_time() {
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        return {};
    }
    auto ticks = [](const FILETIME& ft) {
        return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    };
    // FILETIME counts 100-nanosecond steps.
    return std::chrono::microseconds((ticks(kernel) + ticks(user)) / 10);
}

void release_free_memory() {
    // The C runtime's own call for it: hands the unused memory of its heap back to the system.
    // Nothing to do when it cannot.
    ::_heapmin();
}

} // namespace tolvane::platform
