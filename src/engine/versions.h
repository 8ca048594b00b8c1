#pragma once
// Every build a restore can put back, as --list-versions shows them: the library's builds, the
// ones on disk whose record is missing, and each mirrored drive's, listed with the drive. The
// command line and the running desktop print the same lines and undo the same way from here.
#include "appdata/config.h"
#include "engine/restore.h"
#include "engine/snapshots.h"
#include "platform/drives.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

struct ListedBuild {
    SnapshotEntry entry;
    bool recorded = true; // false: found on disk, its record missing (restoring lists it again)
};

// The listed builds and those on disk the state does not list, newest first. Reads only.
std::vector<ListedBuild> library_builds(const Settings& cfg, const AppState& state);

// A mirrored drive's builds: its Subcrates folder as it was before a mirror changed it.
struct DriveBuilds {
    std::string key;    // the drive's key, under which the state keeps its record
    std::string letter; // where it is attached now; "" when it is not
    std::string name;   // what texts call it while attached (E\ or its mount point); else ""
    std::vector<ListedBuild> builds; // newest first
};

// "E\ (serial 1234-ABCD "STICK")", or the key alone with "not attached".
std::string drive_label(const DriveBuilds& drive);

struct Versions {
    std::vector<ListedBuild> library; // newest first
    std::vector<DriveBuilds> drives;  // the drives with builds, by key
};

// Reads only: nothing is pruned, listed again or saved.
Versions find_versions(const Settings& cfg, const AppState& state,
                       platform::DriveSource& drives = platform::system_drives());

// The lines --list-versions prints.
std::vector<std::string> version_lines(const Versions& versions);

// What an --undo argument names: a build of the library, or with "DRIVE:BUILD" one of the drive
// attached as DRIVE (its letter, E: or E:\ on Windows; its mount point elsewhere). Nothing for
// an argument that names no build.
struct UndoTarget {
    std::string drive;                // "" for the library
    std::optional<std::string> build; // none: the newest
};
std::optional<UndoTarget> parse_undo_argument(const std::string& argument);

// The letter of the attached drive that `name` names, as parse_undo_argument takes it.
std::optional<std::string>
attached_drive_named(const std::string& name,
                     platform::DriveSource& drives = platform::system_drives());

// Restores a build of the drive attached at `letter` through restore_and_save, against the
// drive's own record in `state`: `save` stores the record (under its key) in the state file,
// `reload` answers the whole state as the file holds it now. Refused, with nothing changed, when
// the drive is not attached or has no builds.
RestoreOutcome restore_drive_and_save(
    const std::string& letter, const AppState& state, const std::optional<std::string>& build,
    const std::function<void(const std::string& key, const AppState& record)>& save,
    const std::function<AppState()>& reload,
    platform::DriveSource& drives = platform::system_drives());

// The refusal of an undo for a drive that is not attached (logged as restore_and_save logs its
// refusals).
RestoreOutcome drive_not_attached(const std::string& name);

// What texts call the drive at `letter`: "E\" on Windows, its mount point elsewhere.
std::string shown_drive_name(const std::string& letter,
                             platform::DriveSource& drives = platform::system_drives());

// The line an undo prints when it is done.
std::string restored_line(const UndoTarget& target, const std::string& shown_drive,
                          std::int64_t build);

} // namespace tolvane
