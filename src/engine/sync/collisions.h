#pragma once
// Crate names that differ only by letter case cannot both exist as files in one Windows folder.
// Each such group is resolved before a plan is applied: through the decider, or by keeping the
// crate with most tracks.
#include "engine/sync/plan.h"

#include <string>

namespace tolvane {

// Resolves every group in passes until a pass changes nothing. Afterwards no two names of the
// plan differ only by letter case.
void resolve_case_collisions(WorkingPlan& plan, FolderMap& folders, BaseDecider* decider,
                             Warnings* warnings, RenameMap* rename_map);

// Renames the folder behind `crate` to `new_folder_name` on disk and moves that crate and the
// crates below it (their names and files) with it. False, with an error logged for the known
// reasons, when it cannot be done; a file-system error during the rename itself is thrown.
bool rename_folder_on_disk(WorkingPlan& plan, FolderMap& folders, const std::string& crate,
                           const std::string& new_folder_name);

// The renames a folder rename brings: `crate` and every crate below it, with the name part at
// the crate's own depth replaced by the new folder name (as a crate level). (old name, new name) in
// plan order.
std::vector<std::pair<std::string, std::string>>
crates_following_folder(const WorkingPlan& plan, const std::string& crate,
                        const std::string& new_folder_name);

// Where `path` lies once `old_folder` is called `new_folder`; a path that cannot be made
// relative to the old folder (another drive) stays as it is.
std::string relocated_path(const std::string& path, const std::string& old_folder,
                           const std::string& new_folder,
                           const paths::PathRules& rules = paths::native);

} // namespace tolvane
