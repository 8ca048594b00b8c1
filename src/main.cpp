#include <cstdio>
#include <cstdlib>

#include "cli.h"
#include "platform/console.h"

int main(int argc, char** argv) {
    tolvane::platform::prepare_console();
    const int status = tolvane::run_command_line(tolvane::platform::arguments(argc, argv));
    std::fflush(nullptr);
    // Background threads never keep the process alive, and must not crash its end.
    std::quick_exit(status);
}
