#include "platform/fonts.h"

namespace tolvane::platform {

// The Windows font files are not part of these systems; the toolkit's own fonts serve instead.
std::optional<std::string> system_font_file(const std::string&) {
    return std::nullopt;
}

} // namespace tolvane::platform
