#include "platform/resources.h"

#include <sys/resource.h>
#include <unistd.h>

#if defined(TOLVANE_WITH_MIMALLOC)
#include <mimalloc.h>
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

#include <fstream>

namespace tolvane::platform {

std::uint64_t peak_memory_bytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024; // kilobytes on Linux
}

std::uint64_t resident_memory_bytes() {
    // The second field of statm: resident pages.
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    if (!(statm >> size >> resident)) {
        return 0;
    }
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::chrono::microseconds cpu_time() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto us = [](const timeval& tv) {
        return std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec);
    };
    return us(usage.ru_utime) + us(usage.ru_stime);
}

void release_free_memory() {
#if defined(TOLVANE_WITH_MIMALLOC)
    // Frees what every thread's heap holds unused and returns it to the system.
    ::mi_collect(true);
#elif defined(__GLIBC__)
    // Freed memory stays with glibc's arenas (one per thread that allocated) until trimmed; this
    // returns the free pages of every arena, not only the top of the heap.
    ::malloc_trim(0);
#endif
}

} // namespace tolvane::platform
