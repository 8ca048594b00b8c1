#pragma once
// A drive's own Serato library: the music folders at the top of a drive become crates in the
// drive's _Serato_\Subcrates, with paths relative to the drive's root, written through the one
// sync path.
#include "appdata/config.h"
#include "appdata/logging.h"
#include "engine/sync/plan.h"
#include "platform/drives.h"

#include <optional>
#include <string>
#include <vector>

namespace tolvane {

inline const std::vector<std::string> SKIP_DRIVES = {"C"};

// What texts call the drive: its letter on Windows ("E", written "E\\"), its mount point
// elsewhere, where letters mean nothing to the user.
std::string drive_name(const std::string& letter,
                       platform::DriveSource& drives = platform::system_drives());
// How the program knows a drive: its identity (volume UUID or serial, and label), or where the
// system cannot tell, its letter on Windows and its mount point elsewhere.
std::string drive_key(const std::string& letter,
                      platform::DriveSource& drives = platform::system_drives());

// The drive's top folders that may hold music, the usual names for music first.
std::vector<std::string>
music_folder_candidates(const std::string& letter,
                        platform::DriveSource& drives = platform::system_drives());
bool drive_has_audio(const std::string& folder);
// One crate per folder with audio under the candidates; a later candidate wins a shared name.
CratePlan build_drive_plan(const std::string& letter, const std::vector<std::string>& candidates,
                           platform::DriveSource& drives = platform::system_drives());
// Writes the drive's crates, unless the drive is skipped (by its letter or its key) or already has
// a library of its own.
// The crate files written, or nothing when nothing was. A crate that cannot be written is thrown.
std::optional<std::vector<std::string>>
mirror_drive(const std::string& letter, const Settings& cfg, const AppState& state,
             logging::Logger& log, platform::DriveSource& drives = platform::system_drives());

} // namespace tolvane
