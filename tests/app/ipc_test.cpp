// The single-instance channel on the real port, with real loopback sockets. The listener lives
// as long as the test process, as it does in the program.
#include "app/events.h"
#include "app/ipc.h"
#include "platform/loopback.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using platform::LoopbackSocket;

class SingleInstance : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        bus = new EventBus();
        // A test process that ran just before may still be letting go of the port.
        for (int attempt = 0; attempt < 20 && !primary; ++attempt) {
            if (attempt > 0) {
                std::this_thread::sleep_for(250ms);
            }
            primary = become_primary(
                [] {
                    bus->post(ShowWindow{});
                    ++shows;
                },
                [] { ++exits; });
        }
    }

    // Sends one payload on its own connection, then closes it.
    static void send(const std::string& payload) {
        auto c = LoopbackSocket::connect(static_cast<std::uint16_t>(port()), 2s);
        ASSERT_TRUE(c);
        c->send_all(payload);
    }
    // Waits until the count reaches `expected`, then a little longer to see it stay there.
    static int wait_for(int expected) {
        for (int i = 0; i < 1000 && shows < expected; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_for(50ms);
        return shows;
    }
    // Sends a plain "show" and waits until it has come through: everything sent before it has
    // been served, since the listener serves one connection at a time.
    static int settle() {
        const int before = shows;
        EXPECT_TRUE(notify_primary());
        EXPECT_EQ(wait_for(before + 1), before + 1) << "the listener stopped answering";
        return shows;
    }

    static inline EventBus* bus = nullptr;
    static inline bool primary = false;
    static inline std::atomic<int> shows{0};
    static inline std::atomic<int> exits{0};
};

// Sends one payload and returns everything the listener answered before it closed.
std::string exchange(const std::string& payload) {
    auto c = LoopbackSocket::connect(static_cast<std::uint16_t>(port()), 2s);
    if (!c || !c->send_all(payload, 2s)) {
        return "(no connection)";
    }
    // One line, or nothing when the listener closes without answering.
    std::string answer;
    while (answer.empty() || answer.back() != '\n') {
        const auto part = c->receive_once(64, 3s);
        if (!part || part->empty()) {
            break;
        }
        answer += *part;
    }
    return answer;
}

TEST_F(SingleInstance, FirstStartListensAndASecondSignalsIt) {
    ASSERT_TRUE(primary);
    const int n = settle();
    bus->drain();
    EXPECT_FALSE(become_primary([] { ADD_FAILURE() << "the second instance must not listen"; }));
    EXPECT_EQ(wait_for(n + 1), n + 1);
    const auto events = bus->drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ShowWindow>(events[0]));
}

TEST_F(SingleInstance, OnlyTheWordShowCounts) {
    ASSERT_TRUE(primary);
    const std::pair<std::string, int> cases[] = {
        {"show\r\n", 1},
        {"  show ", 1},
        {"SHOW", 0},
        {"showshow", 0},
        {"sho", 0},
        {"", 0},
        {"show" + std::string(60, ' ') + "tail", 1}, // judged by its first 64 bytes
        {"show" + std::string(59, ' ') + "xx", 0},
    };
    for (const auto& [payload, counted] : cases) {
        const int before = settle();
        send(payload);
        EXPECT_TRUE(notify_primary());
        EXPECT_EQ(wait_for(before + counted + 1), before + counted + 1)
            << "payload of " << payload.size() << " bytes";
    }
}

// The desktop here does not end (its on_exit only counts), so the port stays taken and the
// client reports the instance as still running once it has waited.
TEST_F(SingleInstance, ExitIsAnsweredOnALineBeforeTheInstanceIsAskedToEnd) {
    ASSERT_TRUE(primary);
    const struct {
        std::string payload;
        std::string answer;
        int counted;
    } cases[] = {
        // clang-format off
        {"exit\n", "exiting\n", 1},
        {" exit \r\n", "exiting\n", 1},
        {"exit", "exiting\n", 1},
        {"EXIT\n", "", 0},
        {"exit now\n", "", 0},
        {"show\n", "", 0}, // "show" stays as it was: no answer
        // clang-format on
    };
    for (const auto& c : cases) {
        settle();
        const int before = exits;
        EXPECT_EQ(exchange(c.payload), c.answer) << c.payload;
        settle();
        EXPECT_EQ(exits, before + c.counted) << c.payload;
    }

    const int before = exits;
    EXPECT_EQ(request_exit(300ms), ExitOutcome::still_running);
    settle();
    EXPECT_EQ(exits, before + 1);
}

TEST(SingleInstanceClient, NothingListeningMeansNoneRunning) {
    // A port this test held a moment ago and let go: nobody listens there.
    int free_port = 0;
    for (int candidate = port() + 1; candidate < port() + 200 && free_port == 0; ++candidate) {
        if (LoopbackSocket::listen(static_cast<std::uint16_t>(candidate), 1)) {
            free_port = candidate;
        }
    }
    ASSERT_NE(free_port, 0);
    EXPECT_EQ(request_exit(300ms, free_port), ExitOutcome::none_running);
}

// What an installer meets when the running instance is an older version that knows only "show":
// no answer, and the instance is reported as still running at once.
TEST(SingleInstanceClient, AnInstanceThatDoesNotAnswerIsStillRunning) {
    int other_port = 0;
    for (int candidate = port() + 200; candidate < port() + 400 && other_port == 0; ++candidate) {
        if (become_primary([] {}, {}, candidate)) {
            other_port = candidate;
        }
    }
    ASSERT_NE(other_port, 0);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(request_exit(10s, other_port), ExitOutcome::still_running);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "it waited for an answer";
}

TEST_F(SingleInstance, BadClientsNeverStopTheListener) {
    ASSERT_TRUE(primary);
    settle();
    // Connects and sends nothing: the listener waits two seconds for it, then moves on.
    auto silent = LoopbackSocket::connect(static_cast<std::uint16_t>(port()), 2s);
    ASSERT_TRUE(silent);
    settle();
    // Connects and resets.
    auto reset = LoopbackSocket::connect(static_cast<std::uint16_t>(port()), 2s);
    ASSERT_TRUE(reset);
    reset->reset();
    settle();
    // Sends 10 MB: only 64 bytes are read, then the connection is closed under it.
    std::thread flood([] {
        auto c = LoopbackSocket::connect(static_cast<std::uint16_t>(port()), 2s);
        if (c) {
            // The listener reads 64 bytes and closes; what it leaves unread may never drain.
            c->send_all(std::string(10 << 20, 'x'), 5s);
        }
    });
    settle();
    flood.join();
    // 200 connections at once.
    std::vector<std::thread> crowd;
    for (int i = 0; i < 200; ++i) {
        crowd.emplace_back([] {
            auto c = LoopbackSocket::connect(static_cast<std::uint16_t>(port()), 2s);
            if (c) {
                c->send_all("noise", 5s);
            }
        });
    }
    for (auto& t : crowd) {
        t.join();
    }
    settle();
}

TEST_F(SingleInstance, FailedAcceptsLeaveTheListenerAccepting) {
    ASSERT_TRUE(primary);
    testing::LogCapture log;
    settle();
    // As when descriptors run out: the next accepts fail, one after the other.
    platform::fail_next_accepts(3, std::make_error_code(std::errc::too_many_files_open));
    settle();
    settle();
    int warned = 0;
    for (const auto& line : log.lines()) {
        warned += line.rfind("WARNING tolvane.ipc: accepting a connection failed: ", 0) == 0;
    }
    EXPECT_EQ(warned, 1); // once for the whole run of failures
}

} // namespace
} // namespace tolvane
