#pragma once
// Wall-clock timing for the benchmarks.
#include <chrono>

namespace tolvane::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace tolvane::bench
