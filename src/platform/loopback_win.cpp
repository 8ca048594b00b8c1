#include "platform/loopback.h"

// winsock2.h comes before windows.h.
#include <winsock2.h>

#include <ws2tcpip.h>
// iphlpapi.h after the sockets' headers, windows.h before the token calls.
#include <windows.h>

#include <iphlpapi.h>

#include <vector>

namespace tolvane::platform {

namespace {

// The static's initialiser runs once even when several threads arrive together. Its result is
// dropped: had startup failed, the socket call that follows in listen or connect would fail too.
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

// The user a process runs as, as a copy of its token's security identifier; empty when the
// system does not tell.
std::vector<unsigned char> process_user(HANDLE process) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) {
        return {};
    }
    std::vector<unsigned char> out;
    // The first query has no buffer and fails on purpose, leaving the needed size here. If it
    // fails for another reason, size stays 0 and the second query is skipped.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> info(size);
    if (size > 0 && ::GetTokenInformation(token, TokenUser, info.data(), size, &size)) {
        // The identifier lies inside info, so its bytes are copied out before info goes.
        PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
        const DWORD length = ::GetLengthSid(sid);
        out.assign(static_cast<unsigned char*>(sid), static_cast<unsigned char*>(sid) + length);
    }
    ::CloseHandle(token);
    return out;
}

// The process that owns the connection from local port `from` to local port `to`; 0 when none.
DWORD connection_owner(u_short from, u_short to) {
    // With size 0 the first attempt only learns the size, which leaves three attempts to fetch the
    // table.
    ULONG size = 0;
    std::vector<unsigned char> table;
    DWORD rc = ERROR_INSUFFICIENT_BUFFER;
    // The table may grow between the two calls; a few tries settle it.
    for (int attempt = 0; attempt < 4 && rc == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        table.resize(size);
        rc = ::GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, AF_INET,
                                   TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    }
    if (rc != NO_ERROR) {
        return 0;
    }
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
    // Both ends of a local connection have a row. With a client on 50000 and a server on 8080,
    // from 50000 and to 8080 pick the client's row; the server's has the ports the other way
    // round.
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = rows->table[i];
        // Ports in the table are in network order in the low 16 bits.
        if (static_cast<u_short>(row.dwLocalPort) == from &&
            static_cast<u_short>(row.dwRemotePort) == to &&
            row.dwLocalAddr == htonl(INADDR_LOOPBACK)) {
            return row.dwOwningPid;
        }
    }
    return 0;
}

} // namespace

void LoopbackSocket::close() {
    if (handle_ != kClosed) {
        ::closesocket(raw(handle_));
        // Marking the handle closed makes a second close harmless; Windows may by then have given
        // the same value to another socket.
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
    // This must be set before bind: it keeps other sockets from binding the same port while this
    // one holds it.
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
    // A blocking connect would wait as long as the system likes; a non-blocking one lets select
    // apply the timeout.
    u_long nonblocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonblocking);
    const sockaddr_in addr = loopback(port);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // WSAEWOULDBLOCK only means that the attempt is under way; other errors are final.
        if (::WSAGetLastError() != WSAEWOULDBLOCK) {
            return std::nullopt;
        }
        // Winsock reports a finished connection in the write set and a refused one in the except
        // set, so both are watched.
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
        timeval tv{static_cast<long>(timeout.count() / 1000),
                   static_cast<long>((timeout.count() % 1000) * 1000)};
        // Zero from select is a time-out; a refused attempt counts as 1 but leaves the socket out
        // of the writable set.
        if (::select(0, nullptr, &writable, &failed, &tv) != 1 || !FD_ISSET(s, &writable)) {
            return std::nullopt;
        }
    }
    // Back to blocking, since the time-outs set in receive_once and send_all only act on blocking
    // calls.
    nonblocking = 0;
    ::ioctlsocket(s, FIONBIO, &nonblocking);
    return sock;
}

std::optional<LoopbackSocket> LoopbackSocket::accept(std::error_code& error) {
    // An injected failure is returned before the listener is touched, so a waiting client stays in
    // the queue.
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
        // A client that gave up before being accepted, or an interrupted call, is no fault of the
        // listener: it waits for the next one.
        if (err != WSAECONNRESET && err != WSAEINTR) {
            error = std::error_code(err, std::system_category());
            return std::nullopt;
        }
    }
}

// Makes one read, so the result may be shorter than max_bytes. Nothing comes back on an error or
// time-out, an empty string when the peer has closed its side. A timeout of 0 waits without limit.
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
    // With a timeout of 0 or less, the limit set earlier on this socket stays in force. The limit
    // holds for each send, not for the whole of the data.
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
        // A send may take only part: if 4 of 10 bytes go, the next round sends the other 6. When
        // false is returned, earlier parts may already have gone out.
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool LoopbackSocket::peer_is_same_user() const {
    sockaddr_in mine{}, peer{};
    int mine_len = sizeof mine, peer_len = sizeof peer;
    if (::getsockname(raw(handle_), reinterpret_cast<sockaddr*>(&mine), &mine_len) != 0 ||
        ::getpeername(raw(handle_), reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) {
        return false;
    }
    // The peer's port comes first, to find its row and not our own. Both ports stay in network
    // order, as the table has them.
    const DWORD pid = connection_owner(peer.sin_port, mine.sin_port);
    if (pid == 0) {
        return false;
    }
    HANDLE other = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (other == nullptr) {
        return false;
    }
    const auto theirs = process_user(other);
    ::CloseHandle(other);
    const auto ours = process_user(::GetCurrentProcess());
    // Two failed lookups would give two equal empty values, so an unknown user must not count as a
    // match.
    return !ours.empty() && theirs == ours;
}

void LoopbackSocket::reset() {
    // Lingering for zero seconds makes the close drop unsent data and send a reset instead of an
    // orderly end, so it has to be set before closing.
    linger l{1, 0};
    ::setsockopt(raw(handle_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
    close();
}

} // namespace tolvane::platform
