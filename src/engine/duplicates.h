#pragma once
// Track references that look alike across all crates, grouped by four matchers, and the removal
// of chosen references. Only crate files are rewritten; audio files are never touched.
#include "appdata/config.h"
#include "base/ordered_map.h"
#include "engine/sync/apply.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

struct TrackRef {
    std::string crate;                 // the crate file name without ".crate"
    std::string path;                  // as stored in the crate
    std::optional<std::uint64_t> size; // in scan results, when the file's size could be read
    bool operator==(const TrackRef&) const = default;
};

struct DuplicateGroup {
    std::vector<std::string> matchers; // "content", "filename", "filename_size", "normalized"
    std::vector<TrackRef> tracks;      // in input order
    bool operator==(const DuplicateGroup&) const = default;
};

// Stored track path -> absolute file path, or nothing when it cannot tell.
using Resolver = std::function<std::optional<std::string>(const std::string&)>;
Resolver make_resolve(const std::string& music_root);

std::string normalize_name(const std::string& file_name);

// SHA-1 of the whole file as lower-case hex, read in 65,536-byte chunks; nothing when unreadable.
std::optional<std::string> content_digest(const std::string& path);

std::vector<DuplicateGroup> scan(const std::vector<TrackRef>& refs,
                                 const Resolver* resolve = nullptr, bool deep = false);

// The scan of a whole Subcrates folder: every track of every crate (in folder order), resolved
// against the music root the folder belongs to.
std::vector<DuplicateGroup> scan_subcrates(const std::string& subcrates, bool deep);

// Crate name -> stored paths to drop from it.
using Removals = OrderedMap<std::string, std::vector<std::string>>;

struct MergeOutcome {
    int rewritten = 0; // crate files written anew
    int deleted = 0;   // crate files that lost every track, deleted
    // (crate file, system message) of every crate that could not be rewritten or deleted.
    std::vector<std::pair<std::string, std::string>> failures;
};
// Rewrites (through a temporary moved over the old file) or deletes the named crates and updates
// the manifest. The paths dropped from a crate of the program's (in the manifest) join the
// state's excluded tracks, so no sync puts them back; `before_writing`, when given, is handed the
// state once they are recorded and before the first crate changes (the place to save it, so a
// removal cut short is still remembered and the next sync finishes it). `observer` is told each
// crate rewritten ("update") or deleted ("delete"). The caller saves the state.
MergeOutcome merge_duplicates(const Settings& cfg, AppState& state, const Removals& removals,
                              SyncObserver* observer = nullptr,
                              const std::function<void(const AppState&)>& before_writing = {});

struct RemovalOutcome {
    std::optional<std::string> snapshot; // the backup taken first, if the folder had crates
    MergeOutcome merged;
};
// A removal as the desktop runs it, a change like a sync: under the library's lock, from the
// state `reload` answers once the lock is held (none: `state` is current), after what an
// interrupted run left is finished; a snapshot of the Subcrates folder first, each crate
// changed logged, the state saved with `save` once the snapshot and the excluded tracks are
// recorded and again at the end. Failures before any crate is written (the lock, the snapshot)
// are thrown; what was done until then stays in `state`.
RemovalOutcome remove_duplicates_and_save(const Settings& cfg, AppState& state,
                                          const Removals& removals,
                                          const std::function<void(const AppState&)>& save,
                                          const std::function<AppState()>& reload = {});

// (crate file, track path) of a track the DJ removed from a crate of the program's.
using RemovedTrack = std::pair<std::string, std::string>;
// Every excluded track of the state, by crate file and then path.
std::vector<RemovedTrack> removed_tracks(const AppState& state);
// Drops those exclusions, under the library's lock and from the state `reload` answers (none:
// `state` is current), and saves with `save` when that changed anything: the next sync puts the
// tracks back. Answers how many were dropped. Throws when the lock or the save fails.
int restore_removed_tracks(const Settings& cfg, AppState& state,
                           const std::vector<RemovedTrack>& tracks,
                           const std::function<void(const AppState&)>& save,
                           const std::function<AppState()>& reload = {});

} // namespace tolvane
