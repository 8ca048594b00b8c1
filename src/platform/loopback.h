#pragma once
// TCP sockets on the IPv4 loopback interface (127.0.0.1 only): Winsock on Windows, BSD sockets
// elsewhere.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tolvane::platform {

class LoopbackSocket {
public:
    LoopbackSocket(LoopbackSocket&& other) noexcept;
    LoopbackSocket& operator=(LoopbackSocket&& other) noexcept;
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;
    ~LoopbackSocket();

    // Listens on 127.0.0.1:port, with exclusive use of the port where the system offers it
    // (SO_EXCLUSIVEADDRUSE), else SO_REUSEADDR. Nothing when the port cannot be had.
    static std::optional<LoopbackSocket> listen(std::uint16_t port, int backlog);
    // Connects to 127.0.0.1:port within the time limit; nothing on any failure.
    static std::optional<LoopbackSocket> connect(std::uint16_t port,
                                                 std::chrono::milliseconds timeout);

    // The next connection; nothing when accepting fails, with the reason in `error`.
    std::optional<LoopbackSocket> accept(std::error_code& error);
    // One receive of at most `max_bytes`, waiting at most `timeout`; nothing on error or
    // time-out, "" when the peer closed without sending.
    std::optional<std::string> receive_once(std::size_t max_bytes,
                                            std::chrono::milliseconds timeout);
    // Sends everything; false on failure, or when a send blocks longer than `timeout` (0: no
    // limit).
    bool send_all(std::string_view data,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
    // Closes at once with a reset instead of an orderly shutdown.
    void reset();
    // True when the program at the other end of this accepted connection runs as the same user
    // as this process; false when it is another user's, or when the system cannot tell.
    bool peer_is_same_user() const;

private:
    // -1 is both the invalid descriptor and Winsock's INVALID_SOCKET.
    static constexpr std::intptr_t kClosed = -1;
    explicit LoopbackSocket(std::intptr_t handle) : handle_(handle) {}
    void close();
    std::intptr_t handle_;
};

// The next `count` accepts, on any socket, fail with `error` before asking the system: what a
// caller does when accepting fails (descriptors run out) can be tried without exhausting them.
void fail_next_accepts(int count, std::error_code error);

namespace detail {
// The failure fail_next_accepts has set for this accept, if any; used by accept() only.
std::optional<std::error_code> injected_accept_failure();
} // namespace detail

} // namespace tolvane::platform
