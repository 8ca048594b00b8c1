#pragma once
// Warnings the platform layer meets on its own threads (a system limit reached, say), handed to
// whoever listens. The platform sits below logging, so the program's logging installs the
// listener; without one, a warning goes nowhere.
#include <functional>
#include <string>

namespace tolvane::platform {

using DiagnosticListener = std::function<void(const std::string& source, const std::string& text)>;

// Replaces the listener (an empty one stops listening). Safe from any thread.
void set_diagnostic_listener(DiagnosticListener listener);
// Tells the listener, if any; never throws. `source` names the service ("watcher", ...).
void report_warning(const std::string& source, const std::string& text) noexcept;

} // namespace tolvane::platform
