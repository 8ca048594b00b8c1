// Duplicate scans at scale: a quick scan of 200,000 references with one bucket of 20,000 (many
// files named 01.mp3), in memory and end to end from the crate files; and a deep scan against
// reading its true candidates (distinct files that share their size with another) once.
#include "base/paths.h"
#include "bench_clock.h"
#include "engine/crates.h"
#include "engine/duplicates.h"
#include "engine/sync/plan.h"
#include "platform/process.h"
#include "platform/resources.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

namespace fs = std::filesystem;
using namespace tolvane;
using bench::Clock;
using bench::seconds_since;

namespace {

void write_bytes(const fs::path& p, const std::string& bytes) {
    if (!fs::exists(p) || fs::file_size(p) != bytes.size()) {
        std::ofstream(p, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
}

// What reading a file once costs: 64 KiB at a time, as the scan reads.
std::uint64_t read_whole(const std::string& path) {
    std::ifstream in(paths::to_fs(path), std::ios::binary);
    std::vector<char> chunk(65536);
    std::uint64_t total = 0;
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        total += static_cast<std::uint64_t>(in.gcount());
    }
    return total;
}

} // namespace

int main() {
    const fs::path base = fs::temp_directory_path() / "tolvane-bench-scan";
    fs::create_directories(base / "quick");

    // Quick scan: 180,000 distinct tracks in 9,000 folders, plus 20,000 references to 01.mp3
    // files in as many folders. Every referenced file exists (sparse).
    std::vector<TrackRef> refs;
    std::mt19937 rng(3);
    const bool make_files = !fs::exists(base / "quick" / ".complete");
    for (int i = 0; i < 180000; ++i) {
        const std::string rel = fmt::format("quick/F{}/Artist {} - Title {}.mp3", i % 9000, i, i);
        refs.push_back({fmt::format("Crate {}", i % 5000), rel, {}});
    }
    for (int i = 0; i < 20000; ++i) {
        refs.push_back({fmt::format("Album {}", i), fmt::format("quick/A{}/01.mp3", i), {}});
    }
    if (make_files) {
        for (const auto& r : refs) {
            const fs::path p = base / r.path;
            fs::create_directories(p.parent_path());
            { std::ofstream(p, std::ios::binary); }
            fs::resize_file(p, 100000 + rng() % 5000000);
        }
        std::ofstream(base / "quick" / ".complete") << "ok";
    }
    const Resolver resolve = make_resolve(paths::from_fs(base));
    double best = 1e9;
    std::size_t groups = 0;
    for (int round = 0; round < 3; ++round) {
        const auto start = Clock::now();
        groups = scan(refs, &resolve, false).size();
        best = std::min(best, seconds_since(start));
    }
    // The floor: the size of every file under the folder, as find reads it.
    double best_find = 1e9;
    for (int round = 0; round < 3; ++round) {
        const auto start = Clock::now();
        const auto found = platform::run_process(
            "find", {paths::from_fs(base / "quick"), "-type", "f", "-printf", "%s\n"},
            std::chrono::minutes(5));
        best_find = std::min(best_find, seconds_since(start));
        if (found.exit_code != 0) {
            fmt::print(stderr, "find failed\n");
            return 1;
        }
    }
    fmt::print("quick scan: {} references, {} groups: {:.3f} s (goal under 1 s); find over the "
               "same files {:.3f} s, ratio {:.2f}\n",
               refs.size(), groups, best, best_find, best / best_find);
    const double peak_mb = platform::peak_memory_bytes() / 1e6;
    fmt::print("peak memory after the quick scan: {:.1f} MB (goal under 200 MB)\n", peak_mb);

    // The same references end to end: the crate files read, then scanned, as the command does.
    const fs::path subcrates = base / "quick-library" / "_Serato_" / "Subcrates";
    const std::string music_root = serato_music_root(paths::from_fs(subcrates));
    if (!fs::exists(subcrates / ".complete")) {
        fs::create_directories(subcrates);
        std::map<std::string, std::vector<std::string>> crates;
        for (const auto& r : refs) {
            crates[r.crate].push_back(to_serato_path(paths::from_fs(base / r.path), music_root));
        }
        for (const auto& [name, tracks] : crates) {
            write_bytes(subcrates / (name + ".crate"), build_crate_bytes(tracks));
        }
        std::ofstream(subcrates / ".complete") << "ok";
    }
    double best_files = 1e9;
    for (int round = 0; round < 3; ++round) {
        const auto start = Clock::now();
        groups = scan_subcrates(paths::from_fs(subcrates), false).size();
        best_files = std::min(best_files, seconds_since(start));
    }
    fmt::print("quick scan from 25,000 crate files: {} groups: {:.3f} s (goal under 1 s)\n", groups,
               best_files);

    // Deep scan: 50 contents of 2 MB in two files each (read whole), 50 pairs of 2 MB files that
    // share a size but not their first block (read a block each), and 100 files of sizes no
    // other file has (not read). Each file is referenced by two crates.
    fs::create_directories(base / "deep");
    std::vector<TrackRef> deep_refs;
    std::vector<std::string> candidates;
    std::string block(2 << 20, '\0');
    auto fill = [&] {
        for (auto& ch : block) {
            ch = static_cast<char>(rng());
        }
    };
    auto add = [&](const std::string& rel, bool candidate) {
        write_bytes(base / rel, block);
        if (candidate) {
            candidates.push_back(paths::from_fs(base / rel));
        }
        deep_refs.push_back({"Crate A", rel, {}});
        deep_refs.push_back({"Crate B", rel, {}});
    };
    for (int c = 0; c < 50; ++c) {
        block.resize((2 << 20) + c);
        fill();
        add(fmt::format("deep/same{}-a.wav", c), true);
        add(fmt::format("deep/same{}-b.wav", c), true);
    }
    for (int c = 0; c < 50; ++c) {
        block.resize((3 << 20) + c);
        fill();
        add(fmt::format("deep/start{}-a.wav", c), true);
        fill();
        add(fmt::format("deep/start{}-b.wav", c), true);
    }
    for (int c = 0; c < 100; ++c) {
        block.resize((4 << 20) + c);
        fill();
        add(fmt::format("deep/alone{}.wav", c), false);
    }
    double best_deep = 1e9, best_read = 1e9, best_sha = 1e9;
    for (int round = 0; round <= 3; ++round) { // round 0 warms the cache
        auto start = Clock::now();
        std::uint64_t bytes = 0;
        for (const auto& f : candidates) {
            bytes += read_whole(f);
        }
        const double read_s = seconds_since(start);
        start = Clock::now();
        const auto sha = platform::run_process("sha1sum", candidates, std::chrono::minutes(10));
        const double sha_s = seconds_since(start);
        if (sha.exit_code != 0) {
            fmt::print(stderr, "sha1sum failed\n");
            return 1;
        }
        start = Clock::now();
        groups = scan(deep_refs, &resolve, true).size();
        const double deep_s = seconds_since(start);
        if (round > 0) {
            best_read = std::min(best_read, read_s);
            best_sha = std::min(best_sha, sha_s);
            best_deep = std::min(best_deep, deep_s);
        }
        if (bytes == 0) {
            fmt::print(stderr, "nothing read\n");
            return 1;
        }
    }
    fmt::print("deep scan: {} references to {} files, {} groups: {:.3f} s\n", deep_refs.size(),
               deep_refs.size() / 2, groups, best_deep);
    fmt::print("reading the {} true candidates once: {:.3f} s; ratio {:.2f} (goal at most 1.5)\n",
               candidates.size(), best_read, best_deep / best_read);
    fmt::print("sha1sum of the true candidates: {:.3f} s; ratio {:.2f}\n", best_sha,
               best_deep / best_sha);
    return 0;
}
