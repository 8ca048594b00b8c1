#pragma once
// Numbered zip snapshots of the Subcrates folder, taken before every change, and restores.
#include "appdata/config.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tolvane {

struct SnapshotEntry {
    std::int64_t build = 0;
    std::string stamp; // local time the archive was finished, "%Y-%m-%d %H:%M:%S"
    std::string path;  // the archive
    // (crates, tracks) in the archive, recorded when it was taken; none for an entry an older
    // version listed.
    std::optional<std::pair<int, int>> counts;
};

// A file of the Subcrates folder that a snapshot could not read (another program holds it
// without sharing, or its rights forbid it), so the archive lacks it; the reason is the system's.
struct SnapshotLeftOut {
    std::string file;
    std::string reason;
};

// A restore that cannot be done; nothing was changed.
class SnapshotError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The chosen archive cannot be read: not a refusal of the request but a failure of the store,
// found before anything was changed.
class SnapshotDamaged : public SnapshotError {
public:
    using SnapshotError::SnapshotError;
};

std::string builds_dir(const Settings& cfg);
std::string build_path(const Settings& cfg, std::int64_t number);
std::int64_t next_build_number(const Settings& cfg);

// Archives the Subcrates folder as the next build, one file at a time, records it with its
// counts and prunes; nothing when there is no Subcrates folder. A file that cannot be read is
// left out of the archive, logged and added to `left_out` when given.
std::optional<std::string> snapshot_subcrates(const Settings& cfg, AppState& state,
                                              const std::optional<std::string>& protect = {},
                                              std::vector<SnapshotLeftOut>* left_out = nullptr);
void prune_snapshots(const Settings& cfg, AppState& state,
                     const std::optional<std::string>& protect = {});
std::vector<SnapshotEntry> list_snapshots(const AppState& state);
// A build on disk with a whole archive that the state does not list (its record was lost, or a
// run ended between writing it and saving the state).
struct UnlistedBuild {
    std::int64_t build = 0;
    std::string archive;
    std::string stamp; // the archive's own time; "" when the system cannot tell it
    std::pair<int, int> counts;
};
// The unlisted builds, lowest first; reads only, so a listing can show them as they are.
std::vector<UnlistedBuild> unlisted_builds(const Settings& cfg, const AppState& state);
// Build folders the state does not list, left by a run that ended before it saved: a whole
// archive (unlisted_builds) is listed again, with its own time (and pruning applies), one whose
// writer was ended half-way is removed.
void tidy_builds(const Settings& cfg, AppState& state);
// (crates, tracks) in the archive; (0, 0) when it cannot be read.
std::pair<int, int> snapshot_counts(const std::string& archive);
// Restores the given build (the newest when none); the text must be a whole number. `persist`,
// when given, is called once the safety snapshot is recorded in the state and before any file
// is replaced, so that a restore cut short still lists the way back, and again at the end. The
// files are replaced by replace_subcrates_files (engine/restore.h).
SnapshotEntry restore_snapshot(const Settings& cfg, AppState& state,
                               const std::optional<std::string>& build = {},
                               const std::function<void(const AppState&)>& persist = {});

// The names of the regular files in `folder` (what a restore's work folders hold).
std::vector<std::string> regular_files_in(const std::string& folder);
// Removes a folder of ours that holds only files; failures leave it behind, never anything else.
void discard_folder(const std::string& folder);

// "%04d": at least four digits.
std::string build_label(std::int64_t number);

} // namespace tolvane
