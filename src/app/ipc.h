#pragma once
// One desktop instance per machine: the first owns a loopback port; a later start sends it
// "show" and exits.
#include <functional>
#include <string_view>

namespace tolvane {

inline constexpr const char* HOST = "127.0.0.1";

int port();

// True when this process now listens (on_show runs on the listener's thread for every "show");
// false when another process holds the port and has been asked to show its window.
bool become_primary(std::function<void()> on_show, int listen_port = port());
// Sends "show" to the instance that listens; false on any failure.
bool notify_primary(int target_port = port());

// What a client's bytes ask of the listener: true for "show" (blanks around it allowed).
bool is_show_request(std::string_view received);

} // namespace tolvane
