#pragma once
// A drive's own Serato library: the music folders at the top of a drive become crates in the
// drive's _Serato_\Subcrates, with paths relative to the drive's root, written through the one
// sync path.
#include "appdata/config.h"
#include "appdata/logging.h"
#include "engine/sync/decider.h"
#include "engine/sync/plan.h"
#include "platform/drives.h"

#include <functional>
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

// The drive's own record in the state (`drive_libraries`, by its key): its manifest and
// snapshots; an empty record for a drive never mirrored.
bool has_drive_record(const AppState& state, const std::string& key);
AppState drive_record(const AppState& state, const std::string& key);
// Each drive's snapshots in a folder of its own under the application folder, named after its
// key in letters and digits only.
std::string drive_snapshots_dir(const std::string& key);
// The drive's library as a library of its own: its Subcrates folder, and its snapshots (when
// `snapshots_dir` is given) apart from the main library's.
Settings drive_library_settings(const std::string& letter, const std::string& snapshots_dir,
                                platform::DriveSource& drives = platform::system_drives());
// The letter of the drive with `key` attached now; nothing when it is not attached.
std::optional<std::string>
attached_drive(const std::string& key, platform::DriveSource& drives = platform::system_drives());

// The drive's top folders that may hold music, the usual names for music first.
std::vector<std::string>
music_folder_candidates(const std::string& letter,
                        platform::DriveSource& drives = platform::system_drives());
bool drive_has_audio(const std::string& folder);
// One crate per folder with audio under the candidates; a later candidate wins a shared name.
CratePlan build_drive_plan(const std::string& letter, const std::vector<std::string>& candidates,
                           platform::DriveSource& drives = platform::system_drives());
// What a mirror changed on the drive, by crate file.
struct DriveChanges {
    std::vector<std::string> created, updated, deleted;
    std::size_t count() const { return created.size() + updated.size() + deleted.size(); }
};

// Writes the drive's crates through the one sync path, against the drive's own record
// `drive_state` (its manifest and snapshots; empty for a drive never mirrored): crates of folders
// gone from the drive are deleted when `decider` agrees, the DJ's own crates are asked about, and
// with a `snapshots_dir` a run that changes crates there is backed up first. Nothing when the
// drive is skipped (by its letter or its key), or, the first time, when it has a Serato library
// of its own or no music. A crate that cannot be written is thrown. `save` and `reload`, when
// given, are the run's (SyncRequest): the record saved under the library's lock, and read
// again there, so a restore of the drive meanwhile is never written over.
std::optional<DriveChanges> mirror_drive(const std::string& letter, const Settings& cfg,
                                         AppState& drive_state, logging::Logger& log,
                                         platform::DriveSource& drives = platform::system_drives(),
                                         BaseDecider* decider = nullptr,
                                         const std::string& snapshots_dir = "",
                                         const std::function<void(const AppState&)>& save = {},
                                         const std::function<AppState()>& reload = {});

} // namespace tolvane
