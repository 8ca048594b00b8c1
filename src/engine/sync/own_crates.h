#pragma once
// Crate files the program did not write (the DJ's own, another program's) are never replaced by
// a sync, even where a music folder gives a crate of the same name: the sync leaves them as they
// are and says so. Only the DJ's answer to replace one, or a clean rebuild, takes one over.
#include "appdata/config.h"
#include "engine/crates.h"

#include <string>

namespace tolvane {

// The manifest's names, looked up the way the folder finds files.
template <typename Names>
CrateFileNames managed_names(const Names& manifest, bool ignores_case) {
    CrateFileNames names(ignores_case);
    for (const auto& name : manifest) {
        names.add(name);
    }
    return names;
}

// True when the folder's entry `stored_name` is a crate file that the manifest does not name.
inline bool is_own_crate(const ExistingCrates& existing, const CrateFileNames& managed,
                         const std::string& stored_name) {
    return existing.is_file(stored_name) && managed.find(stored_name) == nullptr;
}

// The music folder that gives the crate `crate` (the one whose crate the plan keeps), or "" when
// no folder of that name is there (a crate renamed by an answer, a drive's crate).
std::string crate_folder(const Settings& cfg, const std::string& crate);

// Why a crate the program made is no longer planned, for the question before it is deleted: "its
// folder <path> is gone or was renamed", or "its folder <path> no longer holds music" when the
// folder is there.
std::string stale_crate_reason(const Settings& cfg, const std::string& crate_file);

// The warning for an own crate that was kept; `folder` may be "".
std::string own_crate_kept(const std::string& crate_file, const std::string& folder);

} // namespace tolvane
