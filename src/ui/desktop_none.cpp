// A build without the toolkit carries no desktop: a start without a command says so.
#include "ui/desktop.h"

namespace tolvane {

DesktopEntry desktop_entry() {
    return nullptr;
}

} // namespace tolvane
