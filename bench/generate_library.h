#pragma once
// Synthetic music libraries for benchmarks: nested folders of sparse audio files (sizes without
// disk use), deterministic from a seed, with a Sets root whose folder names match audio folders
// and a second audio root whose names collide with the first's by letter case.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::bench {

struct LibraryShape {
    int folders = 5000;
    int files = 100000;
    std::uint32_t seed = 1;
};

struct GeneratedLibrary {
    std::filesystem::path music; // audio root
    std::filesystem::path more;  // second audio root, colliding names
    std::filesystem::path sets;  // "as one crate" root
    std::filesystem::path subcrates;
    int folders = 0;
    int files = 0;

    // The settings' "roots" for the three roots, and `find` listing them with sizes: the floor
    // every walk is measured against.
    nlohmann::ordered_json roots() const;
    // The settings' "roots" for the audio root alone.
    nlohmann::ordered_json music_root() const;
    std::vector<std::string> find_arguments() const;
};

// Builds the library under `base` unless a complete one for the same shape is already there.
GeneratedLibrary generate_library(const std::filesystem::path& base, const LibraryShape& shape);

// A benchmark's library from its arguments: --files N, --folders N, --dir PATH (default: a
// folder named `folder_name` in the temporary folder).
struct LibraryArguments {
    LibraryShape shape;
    std::filesystem::path base;
};
LibraryArguments library_arguments(int argc, char** argv, const std::string& folder_name);

// Every file under the folder with its modification time and size, sorted: two equal
// fingerprints show that nothing was written in between.
std::vector<std::pair<std::string, std::string>> fingerprint(const std::filesystem::path& dir);

} // namespace tolvane::bench
