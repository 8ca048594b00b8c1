#include "app/cli.h"
#include "platform/console.h"
#include "ui/desktop.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    tolvane::platform::prepare_console();
    const int status = tolvane::run_command_line(tolvane::platform::arguments(argc, argv),
                                                 tolvane::desktop_entry());
    std::fflush(nullptr);
    // Background threads never keep the process alive, and must not crash its end.
    std::_Exit(status);
}
