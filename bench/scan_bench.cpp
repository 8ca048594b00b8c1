// Duplicate scans at scale: a quick scan of 200,000 references with one bucket of 20,000 (many
// files named 01.mp3), and a deep scan over colliding files against sha1sum of the same files.
#include "base/paths.h"
#include "bench_clock.h"
#include "engine/duplicates.h"
#include "platform/process.h"
#include "platform/resources.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;
using namespace tolvane;
using bench::Clock;
using bench::seconds_since;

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
    fmt::print("quick scan: {} references, {} groups: {:.3f} s (target within 2 s)\n", refs.size(),
               groups, best);
    fmt::print("peak memory after the quick scan: {:.1f} MB (target 300 MB)\n",
               platform::peak_memory_bytes() / 1e6);

    // Deep scan: 100 distinct 2 MB contents, each in two files of the same size, each file
    // referenced by two crates.
    fs::create_directories(base / "deep");
    std::vector<TrackRef> deep_refs;
    std::vector<std::string> files;
    std::string block(2 << 20, '\0');
    for (int c = 0; c < 100; ++c) {
        for (auto& ch : block) {
            ch = static_cast<char>(rng());
        }
        for (int copy = 0; copy < 2; ++copy) {
            const std::string rel = fmt::format("deep/c{}-{}.wav", c, copy);
            const fs::path p = base / rel;
            if (!fs::exists(p) || fs::file_size(p) != block.size()) {
                std::ofstream(p, std::ios::binary)
                    .write(block.data(), static_cast<std::streamsize>(block.size()));
            }
            files.push_back(paths::from_fs(p));
            deep_refs.push_back({"Crate A", rel, {}});
            deep_refs.push_back({"Crate B", rel, {}});
        }
    }
    double best_deep = 1e9, best_sha = 1e9;
    for (int round = 0; round <= 3; ++round) { // round 0 warms the cache
        auto start = Clock::now();
        const auto sha = platform::run_process("sha1sum", files, std::chrono::minutes(10));
        const double sha_s = seconds_since(start);
        if (sha.exit_code != 0) {
            fmt::print(stderr, "sha1sum failed\n");
            return 1;
        }
        start = Clock::now();
        groups = scan(deep_refs, &resolve, true).size();
        const double deep_s = seconds_since(start);
        if (round > 0) {
            best_sha = std::min(best_sha, sha_s);
            best_deep = std::min(best_deep, deep_s);
        }
    }
    fmt::print("deep scan: {} references to {} files, {} groups: {:.3f} s\n", deep_refs.size(),
               files.size(), groups, best_deep);
    fmt::print("sha1sum over the same files: {:.3f} s; ratio {:.2f} (target at most 1.3)\n",
               best_sha, best_deep / best_sha);
    return 0;
}
