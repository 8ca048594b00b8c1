#pragma once
// The plan of a sync: which crates should exist and which tracks each holds, worked out from the
// music folders, and its comparison with the crates already on disk.
#include "appdata/config.h"
#include "base/ordered_map.h"
#include "base/paths.h"
#include "engine/crates.h"
#include "engine/sync/decider.h"
#include "platform/volumes.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tolvane {

// A walked folder: its path as reached, its qualifying audio files (sorted by lower-cased path)
// and the nodes of its sub-folders that are not ignored, in walk order.
struct FolderNode {
    std::string abs_path;
    std::vector<std::string> direct;
    std::vector<FolderNode> children;
};

using FileSet = std::set<std::string>;
// Crate name -> absolute audio file paths.
using WorkingPlan = OrderedMap<std::string, FileSet>;
// Normalised folder path -> the crate that folder produced.
using FolderMap = OrderedMap<std::string, std::string>;
// Crate name -> Serato track paths, sorted by code point, no repeats.
using CratePlan = OrderedMap<std::string, std::vector<std::string>>;
using Warnings = std::vector<std::string>;

// A planned crate whose file is in the folder but was not made by the program (not in the
// manifest): the DJ's own, kept as it is.
struct OwnCrate {
    std::string file;
    int tracks = 0;     // the planned crate's
    std::string folder; // the music folder that gives the planned crate; "" when not known
    bool operator==(const OwnCrate&) const = default;
};

struct PlanReport {
    std::vector<std::pair<std::string, int>> create;
    std::vector<std::pair<std::string, int>> update;
    std::vector<std::pair<std::string, int>> skip;
    std::vector<std::string> delete_; // crate file names
    std::vector<OwnCrate> own;
    // (crate file, why) of every stale crate kept because a music folder is missing or cannot be
    // read; the reason is filled in by the sync that knows which folders those are.
    std::vector<std::pair<std::string, std::string>> kept;
    // (crate file, tracks the DJ removed from it) of every planned crate that the state's
    // excluded tracks keep tracks out of; filled in by the sync, which reads the state.
    std::vector<std::pair<std::string, int>> removed_left_out;
};

// A folder under a music root that could not be listed, with the system's reason: what it
// holds is missing from the walk.
struct UnreadableFolder {
    std::string path;
    std::string reason;
};

// Folders that cannot be listed are added to `unreadable` when it is given, and symbolic links
// to folders (never followed) to `folder_links`.
FolderNode walk_folders(const std::string& root, std::int64_t min_size,
                        std::vector<UnreadableFolder>* unreadable = nullptr,
                        std::vector<std::string>* folder_links = nullptr);

// Folder names become crate levels through crate_level_name; each folder whose name had to
// change for it is added to `notes`, when given.
std::pair<WorkingPlan, FolderMap> assign_crate_names(const FolderNode& node, bool root_as_crate,
                                                     const std::vector<std::string>& parents,
                                                     Warnings* notes = nullptr);
// The same, taking the walk's paths into the plan instead of copying them.
std::pair<WorkingPlan, FolderMap> assign_crate_names(FolderNode&& node, bool root_as_crate,
                                                     const std::vector<std::string>& parents,
                                                     Warnings* notes = nullptr);

// Path rules default to the running system's; the Windows rules can be checked on any host.
std::string to_serato_path(const std::string& file, const std::string& music_root,
                           const paths::PathRules& rules = paths::native);
CratePlan convert_plan(const WorkingPlan& plan, const std::string& music_root);
// The file system a path lies on (see platform/volumes.h); replaceable so the walk up to a
// mount point is tested without mounting anything.
using FileSystemLookup = std::function<std::optional<std::uint64_t>(const std::string& path)>;
// The top of the volume that holds the Subcrates folder, which Serato resolves its track paths
// against: the drive or share root on Windows, elsewhere the mount point ("/" at the top).
std::string serato_music_root(const std::string& subcrates,
                              const paths::PathRules& rules = paths::native,
                              const FileSystemLookup& file_system = platform::file_system_id);

struct BuiltPlan {
    CratePlan plan;
    std::string music_root;
    // Configured music folders that were not there, and folders that could not be read: their
    // crates are absent from the plan, so no stale crate may be deleted on the strength of it.
    std::vector<std::string> missing_roots;
    std::vector<UnreadableFolder> unreadable_folders;
    // Symbolic links to folders under a music folder: not followed, so the crates of the folder
    // a link replaced are absent from the plan too, though nothing failed.
    std::vector<std::string> folder_links;
    bool complete() const { return missing_roots.empty() && unreadable_folders.empty(); }
};
// The configured music folders that are not existing folders (an unplugged drive, a typo).
std::vector<std::string> missing_roots(const Settings& cfg);
// The configured music folders that are there but hold no entry at all, where a crate of the
// manifest that the plan lacks has tracks inside: a drive unmounted from its mount point leaves
// such a folder, and it counts as missing, so the crates it held are kept.
std::vector<std::string> emptied_roots(const Settings& cfg, const CratePlan& plan,
                                       const std::vector<std::string>& manifest,
                                       const ExistingCrates& existing);
// The rename map, when given, is applied first and may gain entries from collision resolution.
BuiltPlan build_plan_from_roots(const Settings& cfg, BaseDecider* decider = nullptr,
                                Warnings* warnings = nullptr, RenameMap* rename_map = nullptr);

// With `keep_stale` (a music folder is missing or unreadable) no manifest entry is listed for
// deletion. A `clean` rebuild deletes every crate file and takes over the DJ's own: each file
// it deletes for good is listed for deletion, and none is kept as the DJ's.
PlanReport plan_report(const CratePlan& plan, const ExistingCrates& existing,
                       const std::vector<std::string>& manifest, bool keep_stale = false,
                       bool clean = false);
std::string format_report(const PlanReport& report, const CratePlan& plan);

} // namespace tolvane
