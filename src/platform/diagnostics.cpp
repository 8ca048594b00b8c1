#include "platform/diagnostics.h"

#include <memory>
#include <mutex>

namespace tolvane::platform {

namespace {

std::mutex listener_mutex;
// Shared, so a warning being told keeps its listener alive while another is installed.
std::shared_ptr<const DiagnosticListener> listener_now;

} // namespace

void set_diagnostic_listener(DiagnosticListener listener) {
    auto next =
        listener ? std::make_shared<const DiagnosticListener>(std::move(listener)) : nullptr;
    std::lock_guard lock(listener_mutex);
    listener_now = std::move(next);
}

void report_warning(const std::string& source, const std::string& text) noexcept {
    std::shared_ptr<const DiagnosticListener> listener;
    {
        std::lock_guard lock(listener_mutex);
        listener = listener_now;
    }
    if (!listener) {
        return;
    }
    try {
        (*listener)(source, text);
    } catch (...) {
    }
}

} // namespace tolvane::platform
