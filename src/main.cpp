#include "app/cli.h"
#include "platform/console.h"
#include "ui/desktop.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    tolvane::platform::prepare_console();
    const auto args = tolvane::platform::arguments(argc, argv);
    // Linux: the desktop is a program of its own; Windows: the console twin hands a plain start
    // to the windowed program.
    auto handed_over = tolvane::hand_over_desktop_start(args);
    if (!handed_over && args.empty()) {
        handed_over = tolvane::platform::hand_desktop_to_windowed_program();
    }
    const int status =
        handed_over ? *handed_over : tolvane::run_command_line(args, tolvane::desktop_entry());
    std::fflush(nullptr);
    // Background threads never keep the process alive, and must not crash its end.
    std::_Exit(status);
}
