/*
 * Builds a reproducible music library on disk and describes it to the benchmarks. Generation makes
 * the folders first, in the order Music, Sets, More, because the later two borrow names from the
 * first. It then scatters files over all of them from one seeded random sequence. A stamp file
 * written at the very end marks the library as complete, so later runs with the same shape reuse
 * it.
 */
#include "generate_library.h"

#include "base/paths.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <random>

namespace tolvane::bench {

namespace fs = std::filesystem;

namespace {

const char* const kWords[] = {"House",  "Techno", "Deep",    "Disco",   "Funk",   "Soul",    "Jazz",
                              "Garage", "Dub",    "Acid",    "Minimal", "Trance", "Latin",   "Afro",
                              "Breaks", "Jungle", "Ambient", "Electro", "Boogie", "Balearic"};

// The stream is closed by the end of the inner block, before the file is resized. Growing it sets
// the length without writing that much data.
void touch_sparse(const fs::path& file, std::uintmax_t size) {
    { std::ofstream(file, std::ios::binary); }
    fs::resize_file(file, size);
}

} // namespace

nlohmann::ordered_json GeneratedLibrary::roots() const {
    return nlohmann::ordered_json::array({{{"path", paths::from_fs(music)}, {"as_crate", false}},
                                          {{"path", paths::from_fs(more)}, {"as_crate", false}},
                                          {{"path", paths::from_fs(sets)}, {"as_crate", true}}});
}

nlohmann::ordered_json GeneratedLibrary::music_root() const {
    return nlohmann::ordered_json::array({{{"path", paths::from_fs(music)}, {"as_crate", false}}});
}

// Prints one size per line for regular files only, so find has to read each file's metadata as
// well as its name.
std::vector<std::string> GeneratedLibrary::find_arguments() const {
    return {paths::from_fs(music),
            paths::from_fs(more),
            paths::from_fs(sets),
            "-type",
            "f",
            "-printf",
            "%s\n"};
}

GeneratedLibrary generate_library(const fs::path& base, const LibraryShape& shape) {
    GeneratedLibrary lib;
    lib.music = base / "Music";
    lib.more = base / "More";
    lib.sets = base / "Sets";
    lib.subcrates = base / "Music" / "_Serato_" / "Subcrates";
    // The shape is part of the name, for example ".complete-5000-100000-1". A different shape
    // under the same base finds no stamp, and the whole base is then deleted and rebuilt.
    const fs::path stamp =
        base / fmt::format(".complete-{}-{}-{}", shape.folders, shape.files, shape.seed);
    lib.folders = shape.folders;
    lib.files = shape.files;
    if (fs::exists(stamp)) {
        return lib;
    }
    fs::remove_all(base);
    fs::create_directories(lib.subcrates);

    // Every random choice draws from this one generator. Adding or reordering a draw changes the
    // library for the same seed, yet a stamp already on disk still counts as complete, so delete
    // old libraries after such a change.
    std::mt19937 rng(shape.seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const int word_count = static_cast<int>(std::size(kWords));

    // Folders: 2% in Sets (named like audio folders), 1% in More (audio names in other case).
    struct Folder {
        fs::path path;
        int depth;
    };
    std::vector<Folder> folders;
    // With 5,000 folders this gives 100 for Sets, 50 for More and 4,850 for Music. Sets and More
    // take at least one each, so the shape needs at least 3 folders to leave one for Music, which
    // the name picking below relies on.
    const int sets_folders = std::max(1, shape.folders / 50);
    const int more_folders = std::max(1, shape.folders / 100);
    const int music_folders = shape.folders - sets_folders - more_folders;
    std::vector<Folder> music_tops;
    for (int i = 0; i < music_folders; ++i) {
        fs::path parent = lib.music;
        int depth = 0;
        // The first folder is always a top one, as there is no parent yet. After that, 8 draws in
        // 10 try to nest under a random earlier folder. A parent at depth 4 is refused and the new
        // folder becomes a top one, so depths run from 0 to 4.
        if (!folders.empty() && pick(10) < 8) {
            const Folder& p =
                folders[static_cast<std::size_t>(pick(static_cast<int>(folders.size())))];
            if (p.depth < 4) {
                parent = p.path;
                depth = p.depth + 1;
            }
        }
        // The running number keeps names distinct even when the word repeats.
        const fs::path path = parent / fmt::format("{} {}", kWords[pick(word_count)], i);
        fs::create_directories(path);
        folders.push_back({path, depth});
        if (depth == 0) {
            music_tops.push_back(folders.back());
        }
    }
    for (int i = 0; i < sets_folders; ++i) {
        // Draws only from the first music_folders entries, which are the Music ones, since this
        // loop itself appends to the list.
        const fs::path name =
            folders[static_cast<std::size_t>(pick(music_folders))].path.filename();
        // The numbered "Set" parent keeps two draws of the same name apart.
        const fs::path path = lib.sets / fmt::format("Set {}", i) / name;
        fs::create_directories(path);
        folders.push_back({path, 1});
    }
    for (int i = 0; i < more_folders; ++i) {
        // Only top folders are copied, and the index wraps round when More needs more names than
        // there are.
        std::string name =
            music_tops[static_cast<std::size_t>(i) % music_tops.size()].path.filename().string();
        for (char& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        const fs::path path = lib.more / name;
        fs::create_directories(path);
        folders.push_back({path, 0});
    }

    const char* const extensions[] = {".mp3", ".flac", ".wav", ".m4a", ".aiff", ".jpg", ".txt"};
    for (int i = 0; i < shape.files; ++i) {
        const Folder& f = folders[static_cast<std::size_t>(pick(static_cast<int>(folders.size())))];
        // Relies on the order of the array: indices 0 to 4 are the audio types, taken 95 times in
        // 100, and 5 and 6 the other two.
        const int ext = pick(100) < 95 ? pick(5) : 5 + pick(2);
        // Most tracks are megabytes; a few are below the minimum size.
        const std::uintmax_t size = pick(20) == 0 ? 1000 + pick(40000) : 60000 + rng() % 12000000;
        // The file's index makes the name unique, as the leading number and the word can repeat
        // within a folder.
        touch_sparse(f.path / fmt::format("{:02d} - {} Artist - Track {}{}", pick(30),
                                          kWords[pick(word_count)], i, extensions[ext]),
                     size);
    }
    { std::ofstream(stamp) << "ok"; }
    return lib;
}

LibraryArguments library_arguments(int argc, char** argv, const std::string& folder_name) {
    LibraryArguments out{LibraryShape{}, std::filesystem::temp_directory_path() / folder_name};
    // Arguments are read as pairs of flag and value. An unknown pair is skipped, so a benchmark
    // can take flags of its own, such as --syncs, from the same command line. A last flag without
    // a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--files") {
            out.shape.files = std::stoi(argv[i + 1]);
        } else if (flag == "--folders") {
            out.shape.folders = std::stoi(argv[i + 1]);
        } else if (flag == "--dir") {
            out.base = argv[i + 1];
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> fingerprint(const std::filesystem::path& dir) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) {
            out.emplace_back(e.path().string(),
                             fmt::format("{}:{}", e.last_write_time().time_since_epoch().count(),
                                         e.file_size()));
        }
    }
    // Directory iteration has no guaranteed order, so without sorting two listings of an unchanged
    // folder could compare as different.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace tolvane::bench
