#pragma once
// One desktop instance per machine: the first owns a loopback port; a later start sends it
// "show" and exits. An installer replacing the program sends "exit" instead, and the instance
// answers before it ends.
#include <chrono>
#include <functional>
#include <string_view>

namespace tolvane {

inline constexpr const char* HOST = "127.0.0.1";

int port();

// True when this process now listens (on_show runs on the listener's thread for every "show",
// on_exit for an "exit" from a program of the same user, after the answer went out); false when
// another process holds the port and has been asked to show its window. Without on_exit, "exit"
// is ignored as any unknown request is.
bool become_primary(std::function<void()> on_show, std::function<void()> on_exit = {},
                    int listen_port = port());
// Sends "show" to the instance that listens; false on any failure.
bool notify_primary(int target_port = port());

// What a client's bytes ask of the listener: true for "show" (blanks around it allowed).
bool is_show_request(std::string_view received);
// True for "exit" with blanks around it allowed (a line: the client ends it with a line feed).
bool is_exit_request(std::string_view received);

// The instance's answer to "exit": it ends once this line has gone out.
inline constexpr const char* EXIT_ANSWER = "exiting";

enum class ExitOutcome {
    none_running, // nothing listens on the port
    ended,        // the instance answered and then let go of the port
    still_running // no answer (an older version, another user's instance), or still there
};
// Asks the instance on the port to exit and waits up to `wait_for_end` for it to be gone.
ExitOutcome request_exit(std::chrono::milliseconds wait_for_end, int target_port = port());

} // namespace tolvane
