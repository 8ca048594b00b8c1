/*
 * Keeps the ownership rules of a socket handle and the process-wide store of injected accept
 * failures. A handle has one owner: a move leaves kClosed behind, so the moved-from object's
 * destructor has nothing to close. The injected count and error change together under one mutex.
 */
#include "platform/loopback.h"

#include <mutex>

namespace tolvane::platform {

LoopbackSocket::LoopbackSocket(LoopbackSocket&& other) noexcept : handle_(other.handle_) {
    other.handle_ = kClosed;
}

LoopbackSocket& LoopbackSocket::operator=(LoopbackSocket&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = kClosed;
    }
    return *this;
}

LoopbackSocket::~LoopbackSocket() {
    close();
}

namespace {

std::mutex injected_mutex;
int injected_count = 0;
std::error_code injected_error;

} // namespace

void fail_next_accepts(int count, std::error_code error) {
    std::lock_guard lock(injected_mutex);
    injected_count = count;
    injected_error = error;
}

std::optional<std::error_code> detail::injected_accept_failure() {
    std::lock_guard lock(injected_mutex);
    if (injected_count <= 0) {
        return std::nullopt;
    }
    // With a count of 2, two calls get the error and the third gets nothing.
    --injected_count;
    return injected_error;
}

} // namespace tolvane::platform
