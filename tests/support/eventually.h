#pragma once
// Polling for what another thread or process does, with a limit so a fault fails the test instead
// of hanging it.
#include <chrono>
#include <functional>
#include <thread>

namespace tolvane::testing {

// True once `done` holds; false when it never did within the limit.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace tolvane::testing
