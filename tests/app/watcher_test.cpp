#include "app/watcher.h"
#include "base/paths.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/temp_tree.h"
#include "support/watch_recorders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;
using testing::TempTree;
using testing::ToldChanges;
using testing::ToldStatus;
using Clock = std::chrono::steady_clock;
using TimePoint = TimerClock::time_point;

// The quiet time of the tests (exact in binary, so both spellings are the same time), counted by a
// clock the test moves by hand.
constexpr double kQuiet = 0.25;
constexpr auto kQuietTime = std::chrono::milliseconds(250);
// Only keeps a broken handler from holding up the suite; nothing waits this long when it works.
constexpr auto kLimit = 20s;

// Counts the triggers, and notes the time of the last one by the test's clock.
class Counter {
public:
    explicit Counter(const TimerClock& clock) : clock_(clock) {}
    void operator()() {
        std::lock_guard lock(mutex_);
        ++fired_;
        last_ = clock_.now();
        changed_.notify_all();
    }
    // Waits until `n` triggers have fired.
    bool wait_for(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kLimit, [&] { return fired_ >= n; });
    }
    int fired() const {
        std::lock_guard lock(mutex_);
        return fired_;
    }
    TimePoint last() const {
        std::lock_guard lock(mutex_);
        return last_;
    }

private:
    const TimerClock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int fired_ = 0;
    TimePoint last_{};
};

TEST(DebouncedHandler, ABurstFiresOnceAfterTheLastChange) {
    ManualClock clock;
    Counter c(clock);
    DebouncedHandler h(
        {}, kQuiet, [&] { c(); }, nullptr, clock);
    // Twenty changes 20 ms apart: the burst lasts longer than the quiet time.
    for (int i = 0; i < 20; ++i) {
        h.notify();
        EXPECT_EQ(h.due(), clock.now() + kQuietTime) << "change " << i;
        clock.advance(20ms);
    }
    const TimePoint last_change = clock.now() - 20ms;
    clock.advance(kQuietTime - 21ms);
    EXPECT_EQ(h.due(), last_change + kQuietTime);
    clock.advance(1ms);
    ASSERT_TRUE(c.wait_for(1));
    EXPECT_EQ(c.last(), last_change + kQuietTime);
    EXPECT_EQ(h.due(), std::nullopt); // nothing left to fire
    EXPECT_EQ(c.fired(), 1);
}

TEST(DebouncedHandler, PauseDropsChangesAndResumeFiresNothing) {
    ManualClock clock;
    Counter c(clock);
    DebouncedHandler h(
        {}, kQuiet, [&] { c(); }, nullptr, clock);
    h.notify();
    h.pause(); // cancels the pending countdown
    EXPECT_EQ(h.due(), std::nullopt);
    h.notify();
    EXPECT_TRUE(h.is_paused());
    EXPECT_EQ(h.due(), std::nullopt);
    clock.advance(1h);
    h.resume();
    EXPECT_EQ(h.due(), std::nullopt);
    clock.advance(1h);
    EXPECT_EQ(c.fired(), 0);
    h.notify();
    clock.advance(kQuietTime);
    EXPECT_TRUE(c.wait_for(1));
}

TEST(DebouncedHandler, AChangeDuringALongTriggerStartsANewCountdown) {
    ManualClock clock;
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0, most = 0, fired = 0;
    bool told = false, released = false;
    DebouncedHandler* self = nullptr;
    DebouncedHandler h(
        {}, kQuiet,
        [&] {
            std::unique_lock lock(mutex);
            most = std::max(most, ++running);
            if (++fired == 1) {
                lock.unlock();
                self->notify(); // a change arrives while this trigger still runs
                lock.lock();
                told = true;
                changed.notify_all();
                changed.wait(lock, [&] { return released; });
            }
            --running;
            changed.notify_all();
        },
        nullptr, clock);
    self = &h;
    h.notify();
    clock.advance(kQuietTime);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, kLimit, [&] { return told; }));
    }
    EXPECT_EQ(h.due(), clock.now() + kQuietTime);
    clock.advance(kQuietTime);
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, kLimit, [&] { return fired == 2; }));
    EXPECT_EQ(most, 2); // the second fired while the first was still running
    released = true;
    changed.notify_all();
    EXPECT_TRUE(changed.wait_for(lock, kLimit, [&] { return running == 0; }));
}

// Quiet times too long for the clock to count wait for ever; a negative one fires at once.
TEST(DebouncedHandler, HugeQuietTimesWaitInsteadOfFiring) {
    const std::pair<double, int> cases[] = {{1e10, 0}, {9.2e18, 0}, {1e300, 0}, {-1e10, 1}};
    ManualClock clock;
    std::vector<std::unique_ptr<Counter>> counters;
    std::vector<std::unique_ptr<DebouncedHandler>> handlers;
    for (const auto& [seconds, fires] : cases) {
        counters.push_back(std::make_unique<Counter>(clock));
        handlers.push_back(std::make_unique<DebouncedHandler>(
            std::vector<std::string>{}, seconds, [c = counters.back().get()] { (*c)(); }, nullptr,
            clock));
        handlers.back()->notify();
    }
    clock.advance(std::chrono::duration_cast<std::chrono::nanoseconds>(LONGEST_TIMED_WAIT));
    for (std::size_t i = 0; i < handlers.size(); ++i) {
        if (cases[i].second == 0) {
            EXPECT_EQ(handlers[i]->due(), TimePoint::max()) << cases[i].first;
            EXPECT_EQ(counters[i]->fired(), 0) << cases[i].first;
        } else {
            EXPECT_TRUE(counters[i]->wait_for(1)) << cases[i].first;
        }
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
        handler = std::make_unique<DebouncedHandler>(
            std::move(roots), kQuiet, [this] { c(); }, nullptr, clock);
        observers = start_watcher(*handler, told.observe());
    }
    void TearDown() override { stop_watcher(observers); }
    std::string root(const std::string& rel) { return paths::from_fs(tree.mkdir(rel)); }
    // Makes one more change under `root_rel` and waits until the handler has been told of it:
    // the notifier then has passed on every change made before, a written file's later events
    // (modified, closed) among them.
    void all_told(const std::string& root_rel) {
        const std::string name = "mark" + std::to_string(++marks_);
        tree.mkdir(root_rel + "/" + name);
        ASSERT_TRUE(told.wait_for(name));
    }

    TempTree tree;
    ManualClock clock;
    Counter c{clock};
    ToldChanges told;
    std::unique_ptr<DebouncedHandler> handler;
    Observers observers;

private:
    int marks_ = 0;
};

TEST_F(RealWatcher, ABurstOfFilesGivesOneTrigger) {
    start({root("music")});
    ASSERT_EQ(observers.size(), 1u);
    for (int i = 0; i < 50; ++i) {
        tree.write("music/House/t" + std::to_string(i) + ".mp3", "x");
    }
    all_told("music");
    clock.advance(kQuietTime);
    ASSERT_TRUE(c.wait_for(1));
    EXPECT_EQ(handler->due(), std::nullopt); // every change came before the quiet time
    EXPECT_EQ(c.fired(), 1);
}

TEST_F(RealWatcher, FoldersMadeAfterTheStartAreWatchedToo) {
    start({root("music")});
    tree.mkdir("music/New/Deeper"); // an empty folder counts as a change
    all_told("music");              // and both new folders are watched now
    clock.advance(kQuietTime);
    ASSERT_TRUE(c.wait_for(1));
    tree.write("music/New/Deeper/a.mp3", "x");
    ASSERT_TRUE(told.wait_for("a.mp3"));
    all_told("music"); // the file's later events too
    clock.advance(kQuietTime);
    EXPECT_TRUE(c.wait_for(2));
}

TEST_F(RealWatcher, IgnoredNamesDoNotCountButOtherCaseDoes) {
    start({root("music")});
    tree.write("music/mix.vdjstems", "x");
    tree.write("music/~$list.txt", "x");
    ASSERT_TRUE(told.wait_for("mix.vdjstems"));
    ASSERT_TRUE(told.wait_for("~$list.txt"));
    EXPECT_EQ(handler->due(), std::nullopt);
    tree.write("music/SET.VDJSTEMS", "x"); // a new name: Windows would reuse mix.vdjstems
    ASSERT_TRUE(told.wait_for("SET.VDJSTEMS"));
    EXPECT_NE(handler->due(), std::nullopt);
    all_told("music");
    clock.advance(kQuietTime);
    EXPECT_TRUE(c.wait_for(1));
}

TEST_F(RealWatcher, MissingRootsArePassedOverSilently) {
    testing::LogCapture log;
    start({paths::from_fs(tree.path("missing")), root("music")});
    EXPECT_EQ(observers.size(), 1u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO tolvane.watcher: watching " +
                                                    paths::from_fs(tree.path("music"))});
    tree.write("music/a.mp3", "x");
    ASSERT_TRUE(told.wait_for("a.mp3"));
    all_told("music");
    clock.advance(kQuietTime);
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
    all_told("a");
    all_told("b");
    const std::size_t told_before = told.count();
    const auto before = Clock::now();
    stop_watcher(observers);
    EXPECT_LT(Clock::now() - before, 3s);
    EXPECT_TRUE(observers.empty());
    // Every observer's thread has ended inside stop_watcher: nothing passes a change on.
    tree.write("a/x.mp3", "x");
    tree.mkdir("b/later");
    EXPECT_EQ(told.count(), told_before);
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

// ---- roots that go away and come back ----

// The roots kept watched by a RootWatch, its looks for missing roots counted by the test's clock.
class KeptWatch : public RealWatcher {
protected:
    static constexpr auto kPoll = 3s;
    void start_kept(std::vector<std::string> roots) {
        handler = std::make_unique<DebouncedHandler>(
            std::move(roots), kQuiet, [this] { c(); }, nullptr, clock);
        watch = std::make_unique<RootWatch>(told.observe(), status.callback(), 3.0, clock);
        watch->watch(handler.get());
        watch->settle();
    }
    void TearDown() override { watch.reset(); }
    std::string at(const std::string& rel) { return paths::from_fs(tree.path(rel)); }

    ToldStatus status;
    std::unique_ptr<RootWatch> watch;
};

TEST_F(KeptWatch, AFolderMovedAwayIsLetGoAndWatchedAgainOnceMadeAgain) {
    tree.mkdir("music");
    start_kept({at("music"), at("later")}); // "later" is not there yet
    ASSERT_TRUE(status.wait_for({at("later")}));
    EXPECT_EQ(handler->due(), std::nullopt); // arming is no change

    std::filesystem::rename(tree.path("music"), tree.path("moved"));
    // Told at once where the system tells of it (inotify), at the next look elsewhere.
    clock.advance(kPoll);
    ASSERT_TRUE(status.wait_for({at("music"), at("later")}));
    clock.advance(kQuietTime);
    ASSERT_TRUE(c.wait_for(1)); // its going counts as a change (its crates are kept)
    // The observer of the moved folder has ended: nothing written there is told.
    tree.write("moved/House/away.mp3", "x");

    tree.mkdir("music");
    tree.mkdir("later");
    clock.advance(kPoll);
    ASSERT_TRUE(status.wait_for({}));
    // Both are there now: what they hold is a change.
    EXPECT_NE(handler->due(), std::nullopt);
    clock.advance(kQuietTime);
    ASSERT_TRUE(c.wait_for(2));

    tree.write("music/House/back.mp3", "x");
    all_told("music");
    clock.advance(kQuietTime);
    ASSERT_TRUE(c.wait_for(3));
    tree.write("later/x.mp3", "x");
    ASSERT_TRUE(told.wait_for("x.mp3"));
    EXPECT_FALSE(told.wait_for_at_most("away.mp3", 0ms));
}

TEST_F(KeptWatch, AFolderDeletedAndAnotherPutInItsPlace) {
    if (paths::native.windows()) {
        GTEST_SKIP()
            << "under Wine a deleted folder still open for its reads is not yet seen as gone";
    }
    tree.mkdir("music/House");
    start_kept({at("music")});
    ASSERT_TRUE(status.wait_for({}));
    std::filesystem::remove_all(tree.path("music"));
    clock.advance(kPoll); // a look, where the system does not tell of it
    ASSERT_TRUE(status.wait_for({at("music")}));
    tree.mkdir("music");
    clock.advance(kPoll);
    ASSERT_TRUE(status.wait_for({}));
    tree.write("music/new.mp3", "x");
    EXPECT_TRUE(told.wait_for("new.mp3"));
}

TEST_F(KeptWatch, PausingWatchesNothingAndResumingArmsAgain) {
    tree.mkdir("music");
    start_kept({at("music")});
    watch->watch(nullptr);
    watch->settle();
    tree.write("music/while-paused.mp3", "x");
    watch->watch(handler.get());
    watch->settle();
    ASSERT_TRUE(status.wait_for({}));
    tree.write("music/after.mp3", "x");
    ASSERT_TRUE(told.wait_for("after.mp3"));
    EXPECT_FALSE(told.wait_for_at_most("while-paused.mp3", 0ms));
}

} // namespace
} // namespace tolvane
