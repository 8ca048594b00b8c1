#pragma once
// The machine's drives: letters "A" to "Z" and the type of each, as Windows' GetLogicalDrives and
// GetDriveTypeW tell them. Elsewhere a stand-in: "C" is "/" (fixed), and removable media mounted
// under /media/<user> or /run/media/<user> get letters from "D" on, kept while mounted. A letter
// only says where a drive is now; its identity says which drive it is.
#include <memory>
#include <string>
#include <vector>

namespace tolvane::platform {

class DriveSource {
public:
    virtual ~DriveSource() = default;
    // Letters in alphabetical order; empty when the system cannot tell.
    virtual std::vector<std::string> logical_drives() = 0;
    // The GetDriveTypeW code of the drive; 0 when it cannot be told.
    virtual int drive_type(const std::string& letter) = 0;
    // The folder at the top of the drive: "E:\" on Windows, its mount point elsewhere.
    virtual std::string root_path(const std::string& letter) = 0;
    // Which drive it is, whatever letter it has now: the volume's UUID or serial number, and its
    // label when it has one; "" when the system cannot tell.
    virtual std::string identity(const std::string& /*letter*/) { return ""; }
};

// The machine's own drives; one shared object, safe to use from any thread.
DriveSource& system_drives();

} // namespace tolvane::platform
