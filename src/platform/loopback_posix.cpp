/*
 * Runs the loopback sockets on BSD socket calls, and reads the kernel's TCP table to learn who
 * owns a peer. listen() and connect() wrap a new descriptor in a LoopbackSocket at once, so that
 * each early return after that closes it. accept() hands out further sockets, and sending and
 * receiving block within limits set on the socket itself. close() marks the handle kClosed, so the
 * destructor that follows a reset() does nothing more.
 */
#include "platform/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace tolvane::platform {

namespace {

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
        ::close(static_cast<int>(handle_));
        handle_ = kClosed;
    }
}

std::optional<LoopbackSocket> LoopbackSocket::listen(std::uint16_t port, int backlog) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    LoopbackSocket s(fd);
    // There is no exclusive-use option here; SO_REUSEADDR lets a restart bind past TIME_WAIT
    // while a live listener still holds the port.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in addr = loopback(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, backlog) != 0) {
        return std::nullopt;
    }
    return s;
}

std::optional<LoopbackSocket> LoopbackSocket::connect(std::uint16_t port,
                                                      std::chrono::milliseconds timeout) {
    // Non-blocking only while connecting, so that poll() can bound the wait. The flag is cleared
    // before the socket is handed out, because receive_once() and send_all() count on blocking
    // calls.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    LoopbackSocket s(fd);
    const sockaddr_in addr = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) {
            return std::nullopt;
        }
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) {
            return std::nullopt;
        }
        // Writable means only that the attempt has ended; SO_ERROR tells how, so a refused
        // connection is caught here.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            return std::nullopt;
        }
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return s;
}

std::optional<LoopbackSocket> LoopbackSocket::accept(std::error_code& error) {
    // Taken before the system is asked, so a waiting connection stays in the queue for a later
    // accept.
    if (const auto injected = detail::injected_accept_failure()) {
        error = *injected;
        return std::nullopt;
    }
    for (;;) {
        const int fd = ::accept4(static_cast<int>(handle_), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            error.clear();
            return LoopbackSocket(fd);
        }
        // A client that gave up before it was accepted is not the listener's failure.
        if (errno != EINTR && errno != ECONNABORTED && errno != EPROTO) {
            error = std::error_code(errno, std::system_category());
            return std::nullopt;
        }
    }
}

std::optional<std::string> LoopbackSocket::receive_once(std::size_t max_bytes,
                                                        std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    // The rest after whole seconds, in microseconds: 1500 ms gives tv_sec 1 and tv_usec 500000.
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string buf(max_bytes, '\0');
    ssize_t got;
    do {
        got = ::recv(static_cast<int>(handle_), buf.data(), buf.size(), 0);
    } while (got < 0 && errno == EINTR);
    // A time-out also arrives here, as an error from recv, so the caller gets the same answer for
    // both.
    if (got < 0) {
        return std::nullopt;
    }
    buf.resize(static_cast<std::size_t>(got));
    return buf;
}

bool LoopbackSocket::send_all(std::string_view data, std::chrono::milliseconds timeout) {
    // The limit holds for each send, not for the whole of `data`: a peer that keeps taking bytes
    // slowly can make the call last longer.
    if (timeout.count() > 0) {
        timeval tv{};
        tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
        tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
        ::setsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    while (!data.empty()) {
        // Without MSG_NOSIGNAL, sending to a peer that has closed could raise SIGPIPE and end the
        // process; with it the send just fails.
        const ssize_t sent =
            ::send(static_cast<int>(handle_), data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        // A send may take only part of the data; the loop goes on with what is left.
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool LoopbackSocket::peer_is_same_user() const {
    sockaddr_in mine{}, peer{};
    socklen_t mine_len = sizeof mine, peer_len = sizeof peer;
    const int fd = static_cast<int>(handle_);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mine_len) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) {
        return false;
    }
    // The peer's end is the row whose local port is the peer's and whose remote port is ours;
    // the table gives its owner's user id. Ports are shown in hexadecimal.
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        unsigned long uid = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >>
              uid)) {
            continue;
        }
        // "0100007F:1F90" gives 8080. Without a colon the answer is -1, which equals no port.
        const auto port_of = [](const std::string& address) {
            const auto colon = address.find(':');
            return colon == std::string::npos
                       ? -1L
                       : std::strtol(address.c_str() + colon + 1, nullptr, 16);
        };
        // Both ends of a loopback connection have a row, with the ports swapped, so the order of
        // this test picks the peer's. With this end on 8080 and the peer on 50000, the row wanted
        // is local 50000, remote 8080.
        if (port_of(local) == ntohs(peer.sin_port) && port_of(remote) == ntohs(mine.sin_port)) {
            return uid == ::geteuid();
        }
    }
    // No matching row, or a table that cannot be opened, counts as not the same user.
    return false;
}

void LoopbackSocket::reset() {
    // Lingering switched on with zero seconds makes the close drop unsent data and send a reset.
    linger l{1, 0};
    ::setsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close();
}

} // namespace tolvane::platform
