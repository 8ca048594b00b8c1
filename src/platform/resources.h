#pragma once
// What this process has used so far, for benchmarks, and handing back what it no longer uses.
#include <chrono>
#include <cstdint>

namespace tolvane::platform {

// The largest resident memory the process has had, in bytes.
std::uint64_t peak_memory_bytes();
// The resident memory the process has now, in bytes; 0 when the system cannot tell.
std::uint64_t resident_memory_bytes();
// User plus system processor time used by the process.
std::chrono::microseconds cpu_time();

// Asks the allocator to hand the memory it holds free back to the system, after a large piece of
// work whose memory has all been freed, so a long-running process does not keep its peak.
void release_free_memory();

} // namespace tolvane::platform
