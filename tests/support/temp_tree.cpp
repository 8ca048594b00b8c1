#include "support/temp_tree.h"

#include "base/paths.h"
#include "platform/directory.h"
#include "platform/files.h"
#include "platform/process_id.h"

#include <atomic>
#include <chrono>
#include <stdexcept>

namespace tolvane::testing {

namespace fs = std::filesystem;

TempTree::TempTree() {
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    root_ = fs::temp_directory_path() /
            ("tolvane-test-" + std::to_string(platform::current_process_id()) + "-" +
             std::to_string(stamp) + "-" + std::to_string(counter++));
    fs::create_directories(root_);
}

namespace {

// Through the platform's listing: std::filesystem's removal lists folders with the C runtime,
// which on Windows cannot list folders whose path is longer than 260 characters.
void remove_tree(const std::string& folder) {
    const auto listed = platform::list_directory(folder, [](std::string_view) { return false; });
    for (const auto& entry : listed ? *listed : std::vector<platform::DirectoryEntry>{}) {
        const std::string path = paths::native.join(folder, entry.name);
        if (entry.name.empty()) {
            continue;
        }
        if (entry.type == platform::EntryType::directory) {
            remove_tree(path);
        } else {
            std::error_code ignored;
            fs::remove(paths::to_fs(path), ignored);
        }
    }
    std::error_code ignored;
    fs::remove(paths::to_fs(folder), ignored);
}

} // namespace

TempTree::~TempTree() {
    remove_tree(paths::from_fs(root_));
    std::error_code ec;
    if (fs::exists(root_, ec)) {
        fs::remove_all(root_, ec); // what the listing left: names that are not text
    }
}

fs::path TempTree::path(std::string_view rel) const {
    return root_ / paths::to_fs(rel);
}

fs::path TempTree::write(std::string_view rel, std::string_view content) const {
    const fs::path p = path(rel);
    fs::create_directories(p.parent_path());
    platform::write_file_in_place(p, content);
    return p;
}

fs::path TempTree::mkdir(std::string_view rel) const {
    const fs::path p = path(rel);
    fs::create_directories(p);
    return p;
}

std::string TempTree::read(std::string_view rel) const {
    return platform::read_file(path(rel));
}

bool TempTree::exists(std::string_view rel) const {
    return fs::exists(path(rel));
}

} // namespace tolvane::testing
