#pragma once
// A drive that appears while the program runs, made under Wine through its mount manager
// (IOCTL_MOUNTMGR_DEFINE_UNIX_DRIVE). Elsewhere, and on real Windows, it is not available.
#include <string>

namespace tolvane::testing {

// Makes `letter` a drive of `type` over the Unix folder; false when this cannot be done here.
bool define_wine_drive(char letter, const std::string& unix_folder, int type);
bool remove_wine_drive(char letter);

} // namespace tolvane::testing
