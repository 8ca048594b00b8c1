#pragma once
// Track references that look alike across all crates, grouped by four matchers, and the removal
// of chosen references. Only crate files are rewritten; audio files are never touched.
#include "appdata/config.h"
#include "base/ordered_map.h"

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
void merge_duplicates(const Settings& cfg, AppState& state, const Removals& removals);

} // namespace tolvane
