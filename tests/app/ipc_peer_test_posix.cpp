// The single-instance port is shared by every user of the machine: another user's program may
// ask for the window, but never end this instance nor have it carry out a command. Changing user
// needs root; without it the test skips and says why.
#include "app/ipc.h"
#include "appdata/config.h"
#include "platform/loopback.h"

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace tolvane {
namespace {

using namespace std::chrono_literals;

TEST(SingleInstancePeers, AnotherUsersExitRequestIsIgnored) {
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || nobody == nullptr) {
        GTEST_SKIP() << "needs root and the user nobody to send from another user";
    }
    static std::atomic<int> exits{0};
    int listen_port = 0;
    for (int candidate = port() + 400; candidate < port() + 600 && listen_port == 0; ++candidate) {
        if (become_primary([] {}, [] { ++exits; }, candidate)) {
            listen_port = candidate;
        }
    }
    ASSERT_NE(listen_port, 0);

    // The same request from this user is answered, which shows the listener serves it.
    EXPECT_EQ(request_exit(200ms, listen_port), ExitOutcome::still_running);
    for (int i = 0; i < 200 && exits == 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(exits, 1);

    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(gid) != 0 || ::setuid(uid) != 0) {
            ::_exit(3);
        }
        // 0: closed without an answer; 1: it agreed to end; 2: no connection.
        auto c = platform::LoopbackSocket::connect(static_cast<std::uint16_t>(listen_port), 2s);
        if (!c || !c->send_all("exit\n", 2s)) {
            ::_exit(2);
        }
        const auto answer = c->receive_once(64, 5s);
        ::_exit(answer && answer->empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another user's request was answered";
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(exits, 1);
}

TEST(SingleInstancePeers, AnotherUsersCommandIsRefusedAndNotCarriedOut) {
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || nobody == nullptr) {
        GTEST_SKIP() << "needs root and the user nobody to send from another user";
    }
    static CommandDesk* desk = new CommandDesk;
    static std::atomic<int> runs{0};
    desk->open(ChannelCommands{[](const ChannelRequest&, CommandOutput& out) {
                                   ++runs;
                                   out.out("Tolvane paused\n");
                                   return 0;
                               },
                               {}});
    int listen_port = 0;
    for (int candidate = port() + 1400; candidate < port() + 1600 && listen_port == 0;
         ++candidate) {
        if (become_primary([] {}, {}, candidate, desk)) {
            listen_port = candidate;
        }
    }
    ASSERT_NE(listen_port, 0);
    ChannelRequest request;
    request.command = ChannelCommand::pause;
    request.library = app_dir();
    const std::string line = encode_request(request);
    const std::string refusal = encode_answer(
        {ChannelAnswer::Kind::refused, "the running Tolvane belongs to another user"});

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) {
            ::_exit(3);
        }
        // 0: refused as another user's; 1: anything else; 2: no connection.
        auto c = platform::LoopbackSocket::connect(static_cast<std::uint16_t>(listen_port), 2s);
        if (!c || !c->send_all(line, 2s)) {
            ::_exit(2);
        }
        const auto answer = c->receive_once(4096, 5s);
        ::_exit(answer && *answer == refusal ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another user's command was not refused";
    EXPECT_EQ(runs, 0);
    desk->close();
}

} // namespace
} // namespace tolvane
