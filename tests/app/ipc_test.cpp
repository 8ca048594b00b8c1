// The single-instance channel on the real port, with real loopback sockets. The listener lives
// as long as the test process, as it does in the program.
#include "app/events.h"
#include "app/ipc.h"
#include "appdata/config.h"
#include "platform/loopback.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// ---- one-shot commands over the channel ----

// What a command printed, stream by stream, in the order it came.
class RecordedOutput final : public CommandOutput {
public:
    void out(std::string_view text) override { out_text += text; }
    void err(std::string_view text) override { err_text += text; }
    std::string out_text;
    std::string err_text;
};

ChannelRequest request_of(ChannelCommand command, std::string argument, std::string library) {
    ChannelRequest r;
    r.command = command;
    r.argument = std::move(argument);
    r.library = std::move(library);
    return r;
}

TEST(ChannelProtocol, RequestsTravelAsOneLineAndComeBackWhole) {
    using C = ChannelCommand;
    const std::string library = "/home/dj/My Music/appdata/Tolvane Pro";
    const struct {
        ChannelRequest request;
        std::string wire; // "" : only the round trip is checked
    } cases[] = {
        {request_of(C::status, "", "/a"), "status /a\n"},
        {request_of(C::pause, "", library), "pause /home/dj/My\\sMusic/appdata/Tolvane\\sPro\n"},
        {request_of(C::undo, "", "C:\\Users\\dj"), "undo C:\\\\Users\\\\dj\n"},
        {request_of(C::undo, " 7 ", "/a"), "undo /a \\s7\\s\n"},
        {request_of(C::undo, "3\nrm -rf \\", "/a"), "undo /a 3\\nrm\\s-rf\\s\\\\\n"},
        {request_of(C::dry_run, "clean", "/a"), "dry-run /a clean\n"},
        {request_of(C::resume, "", "D:\\Musik\\Caf\u00e9"), ""},
        {request_of(C::sync_now, "", ""), "sync-now \n"},
        {request_of(C::clean, "", "/a"), ""},
        {request_of(C::list_versions, "", "/a\r"), ""},
    };
    for (const auto& c : cases) {
        const std::string line = encode_request(c.request);
        if (!c.wire.empty()) {
            EXPECT_EQ(line, c.wire);
        }
        ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
        EXPECT_EQ(decode_request(line.substr(0, line.size() - 1)), c.request) << line;
    }
}

TEST(ChannelProtocol, LinesThatAreNoRequestAreRefused) {
    const char* lines[] = {
        "",
        "status",             // no library
        "STATUS /a",          // names are exact
        "show /a",            // not a command
        "pause /a now",       // only undo and dry-run take an argument
        "dry-run /a quickly", // a dry run's argument says clean or nothing
        "undo /a 3 4",        // one argument at most
        "undo /a 3\\q",       // an escape that is none
        "undo /a 3\\",        // an escape cut off
        "status /a\n",        // a line break inside the line
    };
    for (const char* line : lines) {
        EXPECT_FALSE(decode_request(line)) << line;
    }
    // A line typed by hand may end in a carriage return.
    EXPECT_TRUE(decode_request("status /a\r"));
}

TEST(ChannelProtocol, AnswersCarryTheCommandsTextsAndStatusExactly) {
    using K = ChannelAnswer::Kind;
    const ChannelAnswer answers[] = {
        {K::out, "Tolvane paused\n"},
        {K::out, "Create:\n  House.crate  (3 tracks)\n\n"},
        {K::err, "Tolvane Pro: error: sync failed: D:\\Music \\n is gone\n"},
        {K::out, ""},
        {K::ask, "Serato is running"},
        {K::ask, ""},
        {K::alive, ""},
        {K::refused, "the running Tolvane belongs to another user"},
        {K::status, "", 0},
        {K::status, "", 2},
        {K::status, "", -1},
    };
    for (const auto& answer : answers) {
        const std::string line = encode_answer(answer);
        ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
        EXPECT_EQ(decode_answer(line.substr(0, line.size() - 1)), answer) << line;
    }
    EXPECT_EQ(encode_answer({K::status, "", 2}), "status 2\n");
    EXPECT_EQ(encode_answer({K::out, "a b\n"}), "out a\\sb\\n\n");
    for (const char* line :
         {"status", "status two", "status 2 3", "alive now", "out a b", "said x"}) {
        EXPECT_FALSE(decode_answer(line)) << line;
    }
}

// A desktop of the test's own on a port of its own: its desk lives as long as the listener.
class FakeDesktop {
public:
    explicit FakeDesktop(int first_candidate) {
        desk = new CommandDesk;
        for (int candidate = first_candidate; candidate < first_candidate + 200 && port_ == 0;
             ++candidate) {
            if (become_primary([] {}, {}, candidate, desk)) {
                port_ = candidate;
            }
        }
    }
    int port() const { return port_; }
    CommandDesk* desk = nullptr;

private:
    int port_ = 0;
};

TEST(ChannelCommands, TheDesktopsLinesAndStatusAreTheCommandsOwn) {
    static FakeDesktop desktop(port() + 600);
    ASSERT_NE(desktop.port(), 0);
    std::vector<ChannelRequest> seen;
    std::mutex seen_mutex;
    desktop.desk->open(ChannelCommands{[&](const ChannelRequest& request, CommandOutput& out) {
                                           {
                                               std::lock_guard lock(seen_mutex);
                                               seen.push_back(request);
                                           }
                                           out.out("Create:\n  House.crate  (3 tracks)\n");
                                           out.err("Tolvane Pro: error: House.crate: denied\n");
                                           out.out("line with trailing blanks  \n");
                                           return 2;
                                       },
                                       {}});
    RecordedOutput out;
    EXPECT_EQ(
        ask_running_desktop(request_of(ChannelCommand::undo, " 12 ", ""), out, {}, desktop.port()),
        std::optional<int>(2));
    EXPECT_EQ(out.out_text, "Create:\n  House.crate  (3 tracks)\nline with trailing blanks  \n");
    EXPECT_EQ(out.err_text, "Tolvane Pro: error: House.crate: denied\n");
    desktop.desk->close();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].command, ChannelCommand::undo);
    EXPECT_EQ(seen[0].argument, " 12 ");
    EXPECT_EQ(seen[0].library, app_dir()) << "the request names this process's library";
}

// While the desktop waits for the DJ's answer the command line says so; it stops waiting once
// the question has been open longer than its limit, and says that too.
TEST(ChannelCommands, AQuestionLeftOpenTooLongEndsTheWaitWithAFailure) {
    static FakeDesktop desktop(port() + 800);
    ASSERT_NE(desktop.port(), 0);
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    desktop.desk->open(
        ChannelCommands{[&](const ChannelRequest&, CommandOutput&) {
                            std::unique_lock lock(mutex);
                            released.wait(lock, [&] { return release; });
                            return 0;
                        },
                        [] { return std::optional<std::string>("Serato is running"); }});
    RecordedOutput out;
    ChannelLimits limits;
    limits.question = 1500ms;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ask_running_desktop(request_of(ChannelCommand::sync_now, "", ""), out, limits,
                                  desktop.port()),
              std::optional<int>(2));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(out.out_text, "");
    EXPECT_EQ(out.err_text,
              "Tolvane Pro: waiting for an answer in the Tolvane window: Serato is running\n"
              "Tolvane Pro: error: no answer in the Tolvane window for 1 second; this command "
              "stops waiting (the desktop goes on once the question is answered)\n");
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    desktop.desk->close();
    desktop.desk->wait_idle();
}

// A listener that plays a desktop going wrong: it takes the request, answers `lines` and then
// closes, or with `hold` keeps the connection open without a word more.
int misbehaving_desktop(std::string lines, bool hold, std::thread& server) {
    for (int candidate = port() + 1000; candidate < port() + 1200; ++candidate) {
        auto listener = LoopbackSocket::listen(static_cast<std::uint16_t>(candidate), 1);
        if (!listener) {
            continue;
        }
        server = std::thread([listener = std::move(*listener), lines, hold]() mutable {
            std::error_code error;
            auto c = listener.accept(error);
            if (!c) {
                return;
            }
            c->receive_once(4096, 2s);
            c->send_all(lines, 2s);
            if (hold) {
                // Until the command line gives up and closes.
                c->receive_once(64, 10s);
            }
        });
        return candidate;
    }
    return 0;
}

TEST(ChannelCommands, ADesktopThatEndsOrFallsSilentMidRequestIsAFailure) {
    const struct {
        std::string lines;
        bool hold;
        std::optional<int> status;
        std::string out;
        std::string err;
    } cases[] = {
        // clang-format off
        {"alive\nout Plan:\\n\n", false, 2, "Plan:\n",
         "Tolvane Pro: error: the running Tolvane ended before the command was done; its log "
         "says what it did\n"},
        {"alive\n", true, 2, "",
         "Tolvane Pro: error: the running Tolvane stopped answering; its log says what it did\n"},
        {"", true, 2, "", "Tolvane Pro: error: the running Tolvane does not answer\n"},
        // An older version knows only "show" and closes without a word: the command runs here.
        {"", false, std::nullopt, "", ""},
        {"refused the running Tolvane belongs to another user\n", false, std::nullopt, "", ""},
        // clang-format on
    };
    for (const auto& c : cases) {
        std::thread server;
        const int at = misbehaving_desktop(c.lines, c.hold, server);
        ASSERT_NE(at, 0);
        RecordedOutput out;
        ChannelLimits limits;
        limits.silence = 700ms;
        EXPECT_EQ(ask_running_desktop(request_of(ChannelCommand::status, "", ""), out, limits, at),
                  c.status)
            << c.lines;
        EXPECT_EQ(out.out_text, c.out) << c.lines;
        EXPECT_EQ(out.err_text, c.err) << c.lines;
        server.join();
    }
}

// The listener's side on the wire: a request line that comes in pieces is still one request;
// one for another library (a start with an application folder of its own) is left to its own
// process.
TEST(ChannelCommands, TheListenerAnswersOnlyRequestsForItsOwnLibrary) {
    static FakeDesktop desktop(port() + 1200);
    ASSERT_NE(desktop.port(), 0);
    std::atomic<int> runs{0};
    desktop.desk->open(ChannelCommands{[&](const ChannelRequest&, CommandOutput& out) {
                                           ++runs;
                                           out.out("Tolvane Pro status: running\n");
                                           return 0;
                                       },
                                       {}});
    const auto answer_to = [&](std::vector<std::string> pieces) {
        auto c = LoopbackSocket::connect(static_cast<std::uint16_t>(desktop.port()), 2s);
        if (!c) {
            return std::string("(no connection)");
        }
        for (const auto& piece : pieces) {
            c->send_all(piece, 2s);
            std::this_thread::sleep_for(50ms);
        }
        std::string answer;
        while (answer.find("status ") == std::string::npos &&
               answer.find("refused") == std::string::npos) {
            const auto part = c->receive_once(4096, 3s);
            if (!part || part->empty()) {
                break;
            }
            answer += *part;
        }
        return answer;
    };
    const std::string own = encode_request(request_of(ChannelCommand::status, "", app_dir()));
    EXPECT_EQ(answer_to({own.substr(0, 3), own.substr(3)}),
              "alive\nout Tolvane\\sPro\\sstatus:\\srunning\\n\nstatus 0\n");
    EXPECT_EQ(answer_to({encode_request(request_of(ChannelCommand::status, "", "/elsewhere"))}),
              "refused the\\srunning\\sTolvane\\sserves\\sanother\\slibrary\n");
    EXPECT_EQ(runs, 1);
    desktop.desk->close();
}

} // namespace
} // namespace tolvane
