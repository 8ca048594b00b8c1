#include "app/ipc.h"

#include "appdata/logging.h"
#include "platform/loopback.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tolvane {

namespace {

using namespace std::chrono_literals;

logging::Logger& ipc_log() {
    return logging::get("tolvane.ipc");
}

std::string_view strip_ascii_space(std::string_view s) {
    const char* blanks = " \t\n\r\v\f";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// The port is shared by every user of the machine: only a program of this instance's own user
// may end it. The client closes first, so the port is free for the next start at once (a
// listener's side left waiting after its close would keep an exclusive bind out for a while).
void serve_exit(platform::LoopbackSocket& connection, const std::function<void()>& on_exit) {
    if (!connection.peer_is_same_user()) {
        ipc_log().warn("an exit request from another user's program was ignored");
        return;
    }
    ipc_log().info("asked to exit over the single-instance channel");
    connection.send_all(std::string(EXIT_ANSWER) + "\n", 2s);
    connection.receive_once(64, 2s);
    try {
        on_exit();
    } catch (const std::exception&) {
        logging::log_exception(ipc_log(), "exiting failed", std::current_exception());
    }
}

// Serves connections for the life of the process. A failed accept (descriptors run out, the
// system is short of buffers) is passing: ending here would let a second start become primary
// too. The first failure of a run is logged, and each retry waits a little longer.
void accept_loop(std::shared_ptr<platform::LoopbackSocket> listener, std::function<void()> on_show,
                 std::function<void()> on_exit) {
    constexpr auto first_pause = 50ms;
    constexpr auto longest_pause = 2s;
    auto pause = first_pause;
    bool failing = false;
    for (;;) {
        std::error_code error;
        auto connection = listener->accept(error);
        if (!connection) {
            if (!failing) {
                ipc_log().warn("accepting a connection failed: {}; still listening",
                               error.message());
                failing = true;
            }
            std::this_thread::sleep_for(pause);
            pause = std::min<std::chrono::milliseconds>(pause * 2, longest_pause);
            continue;
        }
        failing = false;
        pause = first_pause;
        const auto received = connection->receive_once(64, 2s);
        if (!received) {
            continue;
        }
        if (is_show_request(*received)) {
            try {
                on_show();
            } catch (const std::exception&) {
                logging::log_exception(ipc_log(), "showing the window failed",
                                       std::current_exception());
            }
        } else if (on_exit && is_exit_request(*received)) {
            serve_exit(*connection, on_exit);
        }
    }
}

} // namespace

bool is_show_request(std::string_view received) {
    return strip_ascii_space(received) == "show";
}

bool is_exit_request(std::string_view received) {
    return strip_ascii_space(received) == "exit";
}

int port() {
    return 48764;
}

bool become_primary(std::function<void()> on_show, std::function<void()> on_exit, int listen_port) {
    auto listener = platform::LoopbackSocket::listen(static_cast<std::uint16_t>(listen_port), 4);
    if (!listener) {
        ipc_log().info("another Tolvane instance is running; asking it to show its window");
        notify_primary(listen_port);
        return false;
    }
    // The listener lives as long as the process; the thread never keeps the process alive.
    std::thread(accept_loop, std::make_shared<platform::LoopbackSocket>(std::move(*listener)),
                std::move(on_show), std::move(on_exit))
        .detach();
    ipc_log().info("primary instance listening on {}:{}", HOST, listen_port);
    return true;
}

bool notify_primary(int target_port) {
    auto connection =
        platform::LoopbackSocket::connect(static_cast<std::uint16_t>(target_port), 2s);
    return connection && connection->send_all("show");
}

ExitOutcome request_exit(std::chrono::milliseconds wait_for_end, int target_port) {
    const auto target = static_cast<std::uint16_t>(target_port);
    std::optional<std::string> answer;
    {
        auto connection = platform::LoopbackSocket::connect(target, 2s);
        if (!connection) {
            return ExitOutcome::none_running;
        }
        if (connection->send_all("exit\n", 2s)) {
            // The answer comes before the instance begins to end; an older version, which knows
            // only "show", closes without one.
            answer = connection->receive_once(64, 5s);
        }
    }
    if (!answer || strip_ascii_space(*answer) != EXIT_ANSWER) {
        return ExitOutcome::still_running;
    }
    // The listener lives as long as its process: once nothing accepts, the instance is gone.
    const auto deadline = std::chrono::steady_clock::now() + wait_for_end;
    for (;;) {
        if (!platform::LoopbackSocket::connect(target, 1s)) {
            return ExitOutcome::ended;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return ExitOutcome::still_running;
        }
        std::this_thread::sleep_for(100ms);
    }
}

} // namespace tolvane
