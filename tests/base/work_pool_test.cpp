/*
 * Checks a pool whose tasks are queued into groups: waiting on a group returns once its tasks have
 * ended, and passes on a failure from one of them. Tasks may queue and wait for further tasks. The
 * last test covers the helper that spreads a range of indexes over threads.
 */
#include "base/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace tolvane {
namespace {

// A task that splits itself, as a folder walk does: every level waits for its own halves, and
// the waits run queued tasks, so even a pool without helpers gets through a deep tree.
long sum_range(WorkPool& pool, long first, long end, std::atomic<int>& tasks) {
    ++tasks;
    if (end - first <= 4) {
        long total = 0;
        for (long i = first; i < end; ++i) {
            total += i;
        }
        return total;
    }
    const long middle = first + (end - first) / 2;
    long left = 0;
    WorkPool::Group group;
    // The task writes to a local of this call, so the wait below must come before the sum is read
    // and the frame goes.
    pool.run(group, [&] { left = sum_range(pool, first, middle, tasks); });
    const long right = sum_range(pool, middle, end, tasks);
    pool.wait(group);
    return left + right;
}

TEST(WorkPool, NestedGroupsAllEndWithEveryResult) {
    for (unsigned helpers : {0u, 1u, 3u}) {
        WorkPool pool(helpers);
        std::atomic<int> tasks{0};
        EXPECT_EQ(sum_range(pool, 0, 10000, tasks), 10000L * 9999 / 2) << helpers << " helpers";
        // Halving 10000 leaves 4 or 5 numbers after 11 levels, which already makes 4095 calls.
        EXPECT_GT(tasks.load(), 1000);
    }
}

TEST(WorkPool, AFailureReachesTheWaitAfterTheOtherTasksEnded) {
    WorkPool pool(2);
    WorkPool::Group group;
    std::atomic<int> done{0};
    for (int i = 0; i < 50; ++i) {
        pool.run(group, [i, &done] {
            if (i == 7) {
                throw std::runtime_error("task 7 failed");
            }
            ++done;
        });
    }
    try {
        pool.wait(group);
        FAIL() << "the failure was not passed on";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "task 7 failed");
    }
    // Task 7 throws before it counts; the other 49 still run.
    EXPECT_EQ(done.load(), 49);
}

TEST(WorkPool, ForEachOnThreadsCallsEachIndexOnce) {
    for (std::size_t count : {0u, 3u, 1000u}) {
        // Indexes may be called from several threads at once, hence atomic counters.
        std::vector<std::atomic<int>> calls(count);
        for_each_on_threads(count, [&](std::size_t i) { ++calls[i]; });
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_EQ(calls[i].load(), 1) << "index " << i << " of " << count;
        }
    }
}

} // namespace
} // namespace tolvane
