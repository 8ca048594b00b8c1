#pragma once
// TCP sockets on the IPv4 loopback interface (127.0.0.1 only): Winsock on Windows, BSD sockets
// elsewhere.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

    // The next connection; nothing when accepting fails.
    std::optional<LoopbackSocket> accept();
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

private:
    // -1 is both the invalid descriptor and Winsock's INVALID_SOCKET.
    static constexpr std::intptr_t kClosed = -1;
    explicit LoopbackSocket(std::intptr_t handle) : handle_(handle) {}
    void close();
    std::intptr_t handle_;
};

} // namespace tolvane::platform
