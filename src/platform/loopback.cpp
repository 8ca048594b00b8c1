#include "platform/loopback.h"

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

} // namespace tolvane::platform
