#include "platform/loopback.h"

// winsock2.h comes before windows.h.
#include <winsock2.h>

#include <ws2tcpip.h>

namespace tolvane::platform {

namespace {

void start_winsock() {
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

SOCKET raw(std::intptr_t h) {
    return static_cast<SOCKET>(h);
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

} // namespace

void LoopbackSocket::close() {
    if (handle_ != kClosed) {
        ::closesocket(raw(handle_));
        handle_ = kClosed;
    }
}

std::optional<LoopbackSocket> LoopbackSocket::listen(std::uint16_t port, int backlog) {
    start_winsock();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        return std::nullopt;
    }
    LoopbackSocket sock(static_cast<std::intptr_t>(s));
    const BOOL one = TRUE;
    if (::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one),
                     sizeof one) != 0) {
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
    }
    const sockaddr_in addr = loopback(port);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(s, backlog) != 0) {
        return std::nullopt;
    }
    return sock;
}

std::optional<LoopbackSocket> LoopbackSocket::connect(std::uint16_t port,
                                                      std::chrono::milliseconds timeout) {
    start_winsock();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        return std::nullopt;
    }
    LoopbackSocket sock(static_cast<std::intptr_t>(s));
    u_long nonblocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonblocking);
    const sockaddr_in addr = loopback(port);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (::WSAGetLastError() != WSAEWOULDBLOCK) {
            return std::nullopt;
        }
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval tv{static_cast<long>(timeout.count() / 1000),
                   static_cast<long>((timeout.count() % 1000) * 1000)};
        if (::select(0, nullptr, &writable, &failed, &tv) != 1 || !FD_ISSET(s, &writable)) {
            return std::nullopt;
        }
    }
    nonblocking = 0;
    ::ioctlsocket(s, FIONBIO, &nonblocking);
    return sock;
}

std::optional<LoopbackSocket> LoopbackSocket::accept(std::error_code& error) {
    if (const auto injected = detail::injected_accept_failure()) {
        error = *injected;
        return std::nullopt;
    }
    for (;;) {
        const SOCKET c = ::accept(raw(handle_), nullptr, nullptr);
        if (c != INVALID_SOCKET) {
            error.clear();
            return LoopbackSocket(static_cast<std::intptr_t>(c));
        }
        const int err = ::WSAGetLastError();
        if (err != WSAECONNRESET && err != WSAEINTR) {
            error = std::error_code(err, std::system_category());
            return std::nullopt;
        }
    }
}

std::optional<std::string> LoopbackSocket::receive_once(std::size_t max_bytes,
                                                        std::chrono::milliseconds timeout) {
    const DWORD ms = static_cast<DWORD>(timeout.count());
    ::setsockopt(raw(handle_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms),
                 sizeof ms);
    std::string buf(max_bytes, '\0');
    const int got = ::recv(raw(handle_), buf.data(), static_cast<int>(buf.size()), 0);
    if (got < 0) {
        return std::nullopt;
    }
    buf.resize(static_cast<std::size_t>(got));
    return buf;
}

bool LoopbackSocket::send_all(std::string_view data, std::chrono::milliseconds timeout) {
    if (timeout.count() > 0) {
        const DWORD ms = static_cast<DWORD>(timeout.count());
        ::setsockopt(raw(handle_), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms),
                     sizeof ms);
    }
    while (!data.empty()) {
        const int sent = ::send(raw(handle_), data.data(), static_cast<int>(data.size()), 0);
        if (sent <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void LoopbackSocket::reset() {
    linger l{1, 0};
    ::setsockopt(raw(handle_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
    close();
}

} // namespace tolvane::platform
