#pragma once
// Every build a restore can put back, as --list-versions shows them: the library's builds, the
// ones on disk whose record is missing, and each mirrored drive's. The command line and the
// running desktop print the same lines from here.
#include "appdata/config.h"
#include "engine/snapshots.h"

#include <string>
#include <vector>

namespace tolvane {

struct ListedBuild {
    SnapshotEntry entry;
    bool recorded = true; // false: found on disk, its record missing (restoring lists it again)
};

// The listed builds and those on disk the state does not list, newest first. Reads only.
std::vector<ListedBuild> library_builds(const Settings& cfg, const AppState& state);

struct Versions {
    std::vector<ListedBuild> library; // newest first
};

// Reads only: nothing is pruned, listed again or saved.
Versions find_versions(const Settings& cfg, const AppState& state);

// The lines --list-versions prints.
std::vector<std::string> version_lines(const Versions& versions);

} // namespace tolvane
