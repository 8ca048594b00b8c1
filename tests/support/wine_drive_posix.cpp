/*
 * Answers false to both requests, so callers know no drive changed.
 */
#include "support/wine_drive.h"

namespace tolvane::testing {

bool define_wine_drive(char, const std::string&, int) {
    return false;
}
bool remove_wine_drive(char) {
    return false;
}

} // namespace tolvane::testing
