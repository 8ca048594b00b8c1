#pragma once
// The process's command line and standard streams.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::platform {

// Readies standard output and error for UTF-8 text; on Windows, when the program was started
// from a console without redirection, connects to that console.
void prepare_console();

// The console twin (Tolvane.com, the same program marked as a console program, so that cmd waits
// for it and takes its exit status) started without a command leaves the desktop to the
// windowed Tolvane.exe beside it: the console it was typed in gets its prompt back at once, and
// the desktop's autostart entry names the windowed program. The status when it handed over or
// failed to; nothing when this process is not the console twin.
std::optional<int> hand_desktop_to_windowed_program();

// The command-line arguments after the program name, as UTF-8.
std::vector<std::string> arguments(int argc, char** argv);

// True when the process has a usable standard output.
bool has_stdout();

// Writes text to standard output or error and flushes it; lines end in "\n" in the text.
void write_out(std::string_view text);
void write_err(std::string_view text);

} // namespace tolvane::platform
