#pragma once
// Named loggers ("tolvane", "tolvane.config", ...) and the outlets that every record reaches:
// the log file, the console and, on the desktop, the event bus. All named loggers feed one
// shared set of outlets, which serialises records so lines from many threads never interleave.
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace tolvane::logging {

using Logger = spdlog::logger;

// "INFO", "WARNING", "ERROR", ... as the log shows them.
std::string_view level_name(spdlog::level::level_enum level);

// The logger with this name; the same object for the same name.
Logger& get(const std::string& name);
// The program's own logger, "tolvane", where the desktop and the controller say what they do.
inline Logger& program() {
    return get("tolvane");
}

// The log file rolls over once it holds this many bytes: tolvane.log becomes tolvane.log.1, and
// so on up to the oldest kept, tolvane.log.3. The file the program writes is always tolvane.log.
inline constexpr std::uintmax_t LOG_FILE_LIMIT = 5 * 1024 * 1024;
inline constexpr int LOG_FILES_KEPT = 3;

// Makes sure the log file outlet (marked tolvane_audit) exists. Calling it again adds nothing.
void ensure_audit_logging();

// Adds the console outlet when the process has a standard output, and the given extra outlet
// (the event bus's) when there is one. Installs the file outlet first if nothing has yet.
void setup_logging(std::shared_ptr<spdlog::sinks::sink> bus_outlet = nullptr);

// Adds an outlet that every named logger feeds, at information level.
void attach_outlet(std::shared_ptr<spdlog::sinks::sink> outlet);

// Logs `message` at error level with the failure's trace on the lines after it (file only).
void log_exception(Logger& logger, const std::string& message, std::exception_ptr failure);

// The failure's type and message, then each nested cause, one per line, each ending in "\n".
std::string format_trace(std::exception_ptr failure);

// How many outlets the shared set holds, and how many of them carry the audit marker.
struct OutletCounts {
    int total = 0;
    int audit = 0;
};
OutletCounts outlet_counts();

// Removes every outlet; only tests call this, to start from a process's first state.
void reset_for_tests();

} // namespace tolvane::logging
