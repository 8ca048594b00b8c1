#include "app/watcher.h"
#include "base/paths.h"
#include "support/log_capture.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using testing::TempTree;
using Clock = std::chrono::steady_clock;

// Quiet time of the tests, and how long to wait to be sure something did not happen.
constexpr double kQuiet = 0.3;
constexpr auto kWell = 1500ms;

struct Counter {
    std::atomic<int> fired{0};
    std::atomic<Clock::rep> last{0};
    void operator()() {
        last = Clock::now().time_since_epoch().count();
        ++fired;
    }
    // Waits until `n` triggers have fired or the limit passes.
    bool wait_for(int n, std::chrono::milliseconds limit = 5000ms) {
        const auto until = Clock::now() + limit;
        while (fired < n && Clock::now() < until) {
            std::this_thread::sleep_for(10ms);
        }
        return fired >= n;
    }
};

TEST(DebouncedHandler, ABurstFiresOnceAfterTheLastChange) {
    Counter c;
    DebouncedHandler h({}, kQuiet, [&] { c(); });
    Clock::time_point last_change;
    for (int i = 0; i < 20; ++i) {
        h.notify();
        last_change = Clock::now();
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(c.wait_for(1));
    std::this_thread::sleep_for(kWell);
    EXPECT_EQ(c.fired, 1);
    const auto fired_at = Clock::time_point(Clock::duration(c.last.load()));
    EXPECT_GE(fired_at - last_change, 250ms);
}

TEST(DebouncedHandler, PauseDropsChangesAndResumeFiresNothing) {
    Counter c;
    DebouncedHandler h({}, kQuiet, [&] { c(); });
    h.notify();
    h.pause(); // cancels the pending countdown
    h.notify();
    EXPECT_TRUE(h.is_paused());
    std::this_thread::sleep_for(kWell);
    h.resume();
    std::this_thread::sleep_for(kWell);
    EXPECT_EQ(c.fired, 0);
    h.notify();
    EXPECT_TRUE(c.wait_for(1));
}

TEST(DebouncedHandler, AChangeDuringALongTriggerStartsANewCountdown) {
    std::atomic<int> running{0}, most{0}, fired{0};
    DebouncedHandler* self = nullptr;
    DebouncedHandler h({}, kQuiet, [&] {
        const int now = ++running;
        most = std::max(most.load(), now);
        if (++fired == 1) {
            self->notify(); // a change arrives while this trigger still runs
            std::this_thread::sleep_for(1000ms);
        }
        --running;
    });
    self = &h;
    h.notify();
    const auto until = Clock::now() + 5s;
    while (fired < 2 && Clock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(fired, 2);
    EXPECT_EQ(most, 2); // the second fired while the first was still running
    std::this_thread::sleep_for(1200ms);
}

// Quiet times too long for the clock to count wait their longest; a negative one fires at once.
TEST(DebouncedHandler, HugeQuietTimesWaitInsteadOfFiring) {
    const std::pair<double, int> cases[] = {{1e10, 0}, {9.2e18, 0}, {1e300, 0}, {-1e10, 1}};
    std::vector<std::unique_ptr<Counter>> counters;
    std::vector<std::unique_ptr<DebouncedHandler>> handlers;
    for (const auto& [seconds, fires] : cases) {
        counters.push_back(std::make_unique<Counter>());
        handlers.push_back(std::make_unique<DebouncedHandler>(
            std::vector<std::string>{}, seconds, [c = counters.back().get()] { (*c)(); }));
        handlers.back()->notify();
    }
    std::this_thread::sleep_for(kWell);
    for (std::size_t i = 0; i < handlers.size(); ++i) {
        EXPECT_EQ(counters[i]->fired, cases[i].second) << cases[i].first;
    }
}

TEST(Watcher, IgnoredNames) {
    const std::pair<std::string, bool> cases[] = {
        {"/m/House/mix.vdjstems", true},      {"/m/~$list.txt", true},   {"D:\\m\\~$x", true},
        {"/m/MIX.VDJSTEMS", false},           {"/m/House/a.mp3", false}, {"/m/a~$b", false},
        {"/m/mix.vdjstems/inner.wav", false},
    };
    for (const auto& [path, ignored] : cases) {
        EXPECT_EQ(is_ignored_change(path), ignored) << path;
    }
}

TEST(Watcher, WhichChangesCanChangeAPlan) {
    TempTree tree;
    tree.mkdir("music/_stems");
    tree.write("music/House/_intro.mp3", "x");
    struct Case {
        std::string path;
        std::string library;
        bool counts;
    };
    const Case cases[] = {
        {"music/House/a.mp3", "music/_Serato_", true},
        {"music/House/_intro.mp3", "", true}, // a file may begin with "_"
        {"music/_stems", "", false},          // a folder the walk never enters
        {"music/_stems/s.mp3", "", false},
        {"music/House/temp/t.mp3", "", false},
        {"music/House/mix.vdjstems", "", false},
        {"music/_Serato_/History/Sessions/1.session", "music/_Serato_", false},
        {"music/Library/Subcrates/x.crate", "music/Library/Subcrates", false},
        {"music/Library/Subcrates", "music/Library/Subcrates", false},
        {"music/Library/other.mp3", "music/Library/Subcrates", true},
        {"music/House/a.mp3", "music", true}, // a library that holds the root never deafens it
        {"music", "", true},
    };
    const auto at = [&](const std::string& rel) {
        return rel.empty() ? rel : paths::from_fs(tree.path(rel));
    };
    for (const auto& c : cases) {
        EXPECT_EQ(can_change_plan(at("music"), at(c.path), at(c.library)), c.counts)
            << c.path << " with the library at " << c.library;
    }
}

class RealWatcher : public ::testing::Test {
protected:
    void start(std::vector<std::string> roots) {
        handler = std::make_unique<DebouncedHandler>(std::move(roots), kQuiet, [this] { c(); });
        observers = start_watcher(*handler);
    }
    void TearDown() override {
        stop_watcher(observers);
        std::this_thread::sleep_for(100ms);
    }
    std::string root(const std::string& rel) { return paths::from_fs(tree.mkdir(rel)); }

    TempTree tree;
    Counter c;
    std::unique_ptr<DebouncedHandler> handler;
    Observers observers;
};

TEST_F(RealWatcher, ABurstOfFilesGivesOneTrigger) {
    start({root("music")});
    ASSERT_EQ(observers.size(), 1u);
    for (int i = 0; i < 50; ++i) {
        tree.write("music/House/t" + std::to_string(i) + ".mp3", "x");
    }
    ASSERT_TRUE(c.wait_for(1));
    std::this_thread::sleep_for(kWell);
    EXPECT_EQ(c.fired, 1);
}

TEST_F(RealWatcher, FoldersMadeAfterTheStartAreWatchedToo) {
    start({root("music")});
    tree.mkdir("music/New/Deeper"); // an empty folder counts as a change
    ASSERT_TRUE(c.wait_for(1));
    std::this_thread::sleep_for(kWell);
    tree.write("music/New/Deeper/a.mp3", "x");
    EXPECT_TRUE(c.wait_for(2));
}

TEST_F(RealWatcher, IgnoredNamesDoNotCountButOtherCaseDoes) {
    start({root("music")});
    tree.write("music/mix.vdjstems", "x");
    tree.write("music/~$list.txt", "x");
    std::this_thread::sleep_for(kWell);
    EXPECT_EQ(c.fired, 0);
    tree.write("music/SET.VDJSTEMS", "x"); // a new name: Windows would reuse mix.vdjstems
    EXPECT_TRUE(c.wait_for(1));
}

TEST_F(RealWatcher, MissingRootsArePassedOverSilently) {
    testing::LogCapture log;
    start({paths::from_fs(tree.path("missing")), root("music")});
    EXPECT_EQ(observers.size(), 1u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO tolvane.watcher: watching " +
                                                    paths::from_fs(tree.path("music"))});
    tree.write("music/a.mp3", "x");
    EXPECT_TRUE(c.wait_for(1));
}

TEST_F(RealWatcher, NoRootsNoObserversNoWarning) {
    testing::LogCapture log;
    start({});
    EXPECT_TRUE(observers.empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(RealWatcher, StopReturnsPromptlyAndChangesAfterwardsAreNotSeen) {
    start({root("a"), root("b")});
    ASSERT_EQ(observers.size(), 2u);
    const auto before = Clock::now();
    stop_watcher(observers);
    EXPECT_LT(Clock::now() - before, 3s);
    tree.write("a/x.mp3", "x");
    std::this_thread::sleep_for(kWell);
    EXPECT_EQ(c.fired, 0);
}

TEST(Watcher, ARootTheSystemRefusesIsLoggedAndTheOthersWatched) {
    TempTree tree;
    tree.mkdir("refused");
    tree.mkdir("fine");
    testing::LogCapture log;
    DebouncedHandler h({paths::from_fs(tree.path("refused")), paths::from_fs(tree.path("fine"))},
                       kQuiet, [] {});
    const std::string refused = paths::from_fs(tree.path("refused"));
    Observers observers = start_watcher(
        h,
        [&](const std::string& r,
            platform::ChangeCallback cb) -> std::unique_ptr<platform::ChangeObserver> {
            if (r == refused) {
                throw std::system_error(std::make_error_code(std::errc::permission_denied),
                                        "cannot watch " + r);
            }
            return platform::observe_tree(r, std::move(cb));
        });
    EXPECT_EQ(observers.size(), 1u);
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0].rfind("WARNING tolvane.watcher: cannot watch " + refused, 0), 0u);
    stop_watcher(observers);
}

} // namespace
} // namespace tolvane
