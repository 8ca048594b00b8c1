// A build without the toolkit carries no desktop: a start without a command says so.
#include "ui/desktop.h"

namespace tolvane {

DesktopEntry desktop_entry() {
    return nullptr;
}

std::optional<int> hand_over_desktop_start(const std::vector<std::string>&) {
    return std::nullopt;
}

} // namespace tolvane
