#include "platform/process_id.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace tolvane::platform {

unsigned long current_process_id() {
    return static_cast<unsigned long>(::getpid());
}

bool process_running(unsigned long id) {
    // Signal 0 checks without sending; EPERM means it exists under another user.
    return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

} // namespace tolvane::platform
