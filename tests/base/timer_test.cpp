/*
 * Checks a timer that runs its callback on another thread once a deadline passes. The tests watch
 * it through atomics, declared before the timer so that they outlive it and a callback still
 * running. Arming, cancelling, firing and destruction are each set against one another.
 */
#include "base/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waits until `count` reaches `n` or a generous limit passes.
bool wait_for(const std::atomic<int>& count, int n) {
    const auto until = Clock::now() + 10s;
    while (count < n && Clock::now() < until) {
        std::this_thread::sleep_for(5ms);
    }
    // Reads the count again, so a callback that lands just as the limit passes still counts.
    return count >= n;
}

TEST(OneShotTimer, ArmingAgainReplacesTheDeadlineAndCancelStopsIt) {
    std::atomic<int> fired{0};
    OneShotTimer timer([&] { ++fired; });
    timer.arm(3600s);
    EXPECT_TRUE(timer.pending());
    timer.arm(0s); // a sooner deadline replaces the far one
    ASSERT_TRUE(wait_for(fired, 1));
    // The count rises inside the callback, so this holds if the timer stops being pending before
    // it calls.
    EXPECT_FALSE(timer.pending());

    timer.arm(3600s);
    timer.cancel();
    EXPECT_FALSE(timer.pending());
    EXPECT_EQ(fired, 1);
}

TEST(OneShotTimer, DestructionWaitsForARunningCallback) {
    std::atomic<int> started{0};
    std::atomic<bool> finished{false};
    {
        OneShotTimer timer([&] {
            ++started;
            std::this_thread::sleep_for(200ms);
            finished = true;
        });
        timer.arm(0s);
        // The callback must be running when the scope ends; one merely armed could be dropped
        // without a wait.
        ASSERT_TRUE(wait_for(started, 1));
    }
    EXPECT_TRUE(finished);
}

TEST(OneShotTimer, ManyThreadsArmAndCancelAtOnce) {
    std::atomic<int> fired{0};
    {
        OneShotTimer timer([&] { ++fired; });
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t) {
            threads.emplace_back([&timer, t] {
                for (int i = 0; i < 500; ++i) {
                    // Adding the thread's number puts the threads out of step, so cancels in some
                    // meet arms in others.
                    if ((i + t) % 3 == 0) {
                        timer.cancel();
                    } else {
                        timer.arm(std::chrono::microseconds(i % 7));
                    }
                    (void)timer.pending();
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        // The loops may have ended on a cancel with nothing fired, so one last arm makes sure of a
        // callback.
        timer.arm(0s);
        ASSERT_TRUE(wait_for(fired, 1));
    }
    // After destruction no callback is left running or still to come.
    const int at_end = fired;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(fired, at_end);
}

} // namespace
} // namespace tolvane
