// Run by the setup program and the uninstaller before they replace or remove the program's files:
// asks a running Tolvane Pro to exit over the single-instance channel and waits for it to go.
//   tolvane_close_running
// Exit status: 0 when none runs, 1 when one ran and has exited (the setup program starts the new
// version again), 2 when one still runs (an older version that cannot be asked, another user's,
// or one that did not end in time): the DJ is then asked to close it.
#include "app/ipc.h"

#include <chrono>
#include <cstdio>

int main() {
    using namespace std::chrono_literals;
    switch (tolvane::request_exit(20s)) {
    case tolvane::ExitOutcome::none_running:
        std::puts("Tolvane Pro is not running");
        return 0;
    case tolvane::ExitOutcome::ended:
        std::puts("Tolvane Pro was running and has exited");
        return 1;
    case tolvane::ExitOutcome::still_running:
        break;
    }
    std::puts("Tolvane Pro is still running");
    return 2;
}
