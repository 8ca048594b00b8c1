/*
 * Checks the event bus from both ends: events posted by one or many threads must come out of a
 * drain complete and in order, and each drain must leave the bus empty. The later tests put a
 * producer in front of the bus, first the crate observer and then the log handler, and read back
 * what it posted. Events are variants, so the tests check the size with ASSERT before indexing and
 * then pick out the alternative they expect.
 */
#include "app/events.h"
#include "appdata/logging.h"
#include "support/app_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <regex>
#include <thread>

namespace tolvane {
namespace {

TEST(EventBus, DrainIsEmptyAtOnceAndKeepsPostingOrder) {
    EventBus bus;
    EXPECT_TRUE(bus.drain().empty());
    bus.post(SyncStarted{3});
    bus.post(ShowWindow{});
    const auto events = bus.drain();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<SyncStarted>(events[0]).total, 3);
    EXPECT_TRUE(std::holds_alternative<ShowWindow>(events[1]));
    EXPECT_TRUE(bus.drain().empty());
}

TEST(EventBus, ManyPostersKeepEachThreadsOrder) {
    EventBus bus;
    // Small enough to run quickly, yet 3 * 2000 = 6000 events give the drainer many chances to
    // overlap with the posters.
    constexpr int kThreads = 3, kEach = 2000;
    std::vector<std::thread> threads;
    std::vector<Event> drained;
    std::atomic<bool> done{false};
    std::thread drainer([&] {
        while (!done) {
            for (auto& e : bus.drain()) {
                drained.push_back(std::move(e));
            }
        }
    });
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&bus, t] {
            for (int i = 0; i < kEach; ++i) {
                bus.post(CrateStatus{"t" + std::to_string(t), "create", 0, i, kEach, ""});
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    // Set only after every poster has joined. The drainer may then leave its loop without another
    // drain, so the last events can still be on the bus; the drain below collects them. It must
    // follow the join, because `drained` has no lock of its own.
    done = true;
    drainer.join();
    for (auto& e : bus.drain()) {
        drained.push_back(std::move(e));
    }
    ASSERT_EQ(drained.size(), static_cast<size_t>(kThreads * kEach));
    std::map<std::string, int> next;
    for (const auto& e : drained) {
        const auto& c = std::get<CrateStatus>(e);
        // A missing map entry starts at 0, so each thread's indexes must run 0, 1, 2 and so on
        // without a gap or repeat. Threads may interleave freely.
        EXPECT_EQ(c.index, next[c.fname]++);
    }
}

TEST(EventBus, WithoutAWindowOnlyTheLatestAreKeptLogLinesFirstToGo) {
    EventBus bus;
    bus.post(SyncFinished{"backup", ""});
    for (int i = 0; i < 10; ++i) {
        bus.post(LogLine{"", "INFO", std::to_string(i)});
    }
    bus.set_no_window(5);
    bus.post(StatusChanged{"paused", ""});
    const auto events = bus.drain();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_TRUE(std::holds_alternative<SyncFinished>(events[0]));
    // Twelve events were posted and five may stay: the seven oldest log lines, 0 to 6, go,
    // although SyncFinished is older than all of them.
    EXPECT_EQ(std::get<LogLine>(events[1]).message, "7");
    EXPECT_TRUE(std::holds_alternative<StatusChanged>(events[4]));
}

TEST(BusObserver, PostsOneCrateStatusPerCall) {
    EventBus bus;
    BusObserver observer(bus);
    observer.on_crate("A.crate", "create", 3, 1, 2, "");
    observer.on_crate("B.crate", "error", 1, 2, 2, "Permission denied");
    const auto events = bus.drain();
    ASSERT_EQ(events.size(), 2u);
    const auto& a = std::get<CrateStatus>(events[0]);
    EXPECT_EQ(a.fname, "A.crate");
    EXPECT_EQ(a.message, "");
    EXPECT_EQ(std::get<CrateStatus>(events[1]).message, "Permission denied");
    EXPECT_EQ(SyncFinished{}.error, "");
}

TEST(BusLogHandler, OneLineWithoutTraceFromAnyThread) {
    testing::AppFixture app;
    logging::reset_for_tests();
    EventBus bus;
    logging::setup_logging(bus);
    std::thread([] {
        try {
            throw std::runtime_error("disk gone");
        } catch (...) {
            logging::log_exception(logging::get("tolvane"), "sync failed",
                                   std::current_exception());
        }
        logging::get("tolvane.watcher").debug("not shown");
        logging::get("tolvane.watcher").warn("watching {}", "D:\\Music");
    }).join();
    logging::reset_for_tests();
    std::vector<LogLine> lines;
    for (const auto& e : bus.drain()) {
        // Other kinds of event are passed over, so the count below is of log lines alone.
        if (const auto* l = std::get_if<LogLine>(&e)) {
            lines.push_back(*l);
        }
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, "ERROR");
    EXPECT_EQ(lines[0].message, "sync failed");
    EXPECT_EQ(lines[1].level, "WARNING");
    EXPECT_EQ(lines[1].message, "watching D:\\Music");
    EXPECT_TRUE(std::regex_match(lines[0].timestamp, std::regex(R"(\d\d:\d\d:\d\d)")));
    // The file has the trace; the bus has one line.
    EXPECT_NE(app.tree.read(app.app_rel("tolvane.log")).find("runtime_error: disk gone"),
              std::string::npos);
}

} // namespace
} // namespace tolvane
