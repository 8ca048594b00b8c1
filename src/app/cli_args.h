#pragma once
// The command line's options, their help texts and the parser.
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

// The project's version, given by the build (CMake's project version).
inline constexpr const char* PROGRAM_VERSION = TOLVANE_VERSION;
inline constexpr const char* PROGRAM_TITLE = "Tolvane Pro";
inline constexpr const char* PROGRAM_DESCRIPTION = "Serato crate autobot";

struct CliOptions {
    bool sync_now = false;
    bool dry_run = false;
    bool clean = false;
    bool pause = false;
    bool resume = false;
    bool status = false;
    bool version = false;
    bool list_versions = false;
    // Absent: no restore; "" : the latest snapshot; otherwise the text given.
    std::optional<std::string> undo;
    bool ui_check = false;
    bool scan_duplicates = false;
    bool deep = false; // the duplicate scan also compares contents

    // A command that runs, prints and exits without the desktop.
    bool one_shot() const {
        return list_versions || undo.has_value() || status || pause || resume || sync_now ||
               dry_run || clean || scan_duplicates;
    }
};

struct ParseOutcome {
    enum class Kind { run, help, usage_error };
    Kind kind = Kind::run;
    CliOptions options;
    // For help: the whole help text; for a usage error: the usage line and the error line.
    std::string text;
};

ParseOutcome parse_arguments(const std::vector<std::string>& args);

std::string usage_line();
std::string help_text();

} // namespace tolvane
