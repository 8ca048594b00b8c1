#pragma once
// What this process has used so far, for benchmarks.
#include <chrono>
#include <cstdint>

namespace tolvane::platform {

// The largest resident memory the process has had, in bytes.
std::uint64_t peak_memory_bytes();
// User plus system processor time used by the process.
std::chrono::microseconds cpu_time();

} // namespace tolvane::platform
