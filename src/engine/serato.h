#pragma once
// Is Serato running, and where do its libraries lie: the outside DJ program rewrites its crates
// when it saves, so crate files are never written while it runs.
#include "platform/drives.h"
#include "platform/processes.h"

#include <optional>
#include <string>
#include <vector>

namespace tolvane {

// The GetDriveTypeW codes. Windows' own headers define the last four as macros of the same
// values; where they are present those stand.
inline constexpr int DRIVE_REMOVEABLE = 2;
#ifndef DRIVE_FIXED
inline constexpr int DRIVE_FIXED = 3;
inline constexpr int DRIVE_REMOTE = 4;
inline constexpr int DRIVE_CDROM = 5;
inline constexpr int DRIVE_RAMDISK = 6;
#endif

std::vector<std::string>
get_logical_drives(platform::DriveSource& drives = platform::system_drives());
int drive_type(const std::string& letter,
               platform::DriveSource& drives = platform::system_drives());

// True when one of the named programs appears in the process list (lower-cased substring match).
bool serato_running(const std::vector<std::string>& processes, platform::ProcessLister& lister);
bool serato_running(const std::vector<std::string>& processes);

// The library folder a Subcrates folder belongs to, where Serato keeps its own files too: its
// parent when that is named "_Serato_", else the Subcrates folder itself ("" for "").
std::string serato_library_folder(const std::string& subcrates);

// The Subcrates folders of the Serato libraries under the given bases, or under every fixed,
// removable and network drive and the home folder's Music, Documents and Desktop.
std::vector<std::string>
detect_serato_roots(const std::optional<std::vector<std::string>>& bases = std::nullopt,
                    platform::DriveSource& drives = platform::system_drives());

} // namespace tolvane
