// Holds the library's lock of the application folder that APPDATA names, as a second run of the
// program would: takes it, leaves the file named first, and lets it go when the file named second
// appears (or after two minutes, so a test that fails never leaves it running).
#include "appdata/library_lock.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    const tolvane::LibraryLock library;
    std::ofstream(argv[1]) << "held";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::error_code ec;
    while (!std::filesystem::exists(argv[2], ec) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}
