// A burst of 10,000 file creations under a watched root: exactly one trigger, no thread per
// change, and the process's processor time for the burst.
#include "app/watcher.h"
#include "base/paths.h"
#include "platform/resources.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace tolvane;

namespace {

// Runs the same burst twice, first into a folder nobody watches and then into the watched root,
// and subtracts the two processor times to isolate what watching costs. The handler's callback
// only bumps an atomic counter, and the program exits with 0 only if that counter ends at one.
void burst(const fs::path& root) {
    for (int i = 0; i < 10000; ++i) {
        const fs::path folder = root / fmt::format("Album {}", i / 100);
        // Each folder is made just before its first file: i = 250 writes "50 Track.mp3" into
        // "Album 2", which was created at i = 200.
        if (i % 100 == 0) {
            fs::create_directories(folder);
        }
        std::ofstream(folder / fmt::format("{:02d} Track.mp3", i % 100)) << "x";
    }
}

double seconds(std::chrono::microseconds t) {
    return std::chrono::duration<double>(t).count();
}

} // namespace

int main() {
    const fs::path root = fs::temp_directory_path() / "tolvane-bench-watch";
    fs::remove_all(root);
    fs::create_directories(root / "unwatched");
    // The same writes with nobody watching: what the burst itself costs this process.
    auto cpu_start = platform::cpu_time();
    burst(root / "unwatched");
    const auto writes_only = platform::cpu_time() - cpu_start;
    // Emptied before the watcher starts, so the second burst creates its folders anew, as the
    // first did.
    fs::remove_all(root);
    fs::create_directories(root);
    std::atomic<int> triggers{0};
    DebouncedHandler handler({paths::from_fs(root)}, 1.0, [&] { ++triggers; });
    Observers observers = start_watcher(handler);

    const auto cpu_before = platform::cpu_time();
    const auto start = std::chrono::steady_clock::now();
    burst(root);
    const double burst_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The trigger follows a quiet time, so a count read right after the burst could still be 0;
    // the wait also lets a surplus trigger show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    const auto cpu = platform::cpu_time() - cpu_before;
    stop_watcher(observers);
    fmt::print("10,000 files in 100 new folders written in {:.2f} s; triggers: {} (target 1)\n",
               burst_s, triggers.load());
    fmt::print("process CPU time, burst and quiet time: {:.3f} s; the same writes unwatched: "
               "{:.3f} s; watching cost {:.3f} s\n",
               seconds(cpu), seconds(writes_only), seconds(cpu - writes_only));
    fs::remove_all(root);
    return triggers == 1 ? 0 : 1;
}
