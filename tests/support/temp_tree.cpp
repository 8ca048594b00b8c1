#include "support/temp_tree.h"

#include "file_io.h"
#include "paths.h"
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

TempTree::~TempTree() {
    std::error_code ec;
    fs::remove_all(root_, ec);
}

fs::path TempTree::path(std::string_view rel) const {
    return root_ / paths::to_fs(rel);
}

fs::path TempTree::write(std::string_view rel, std::string_view content) const {
    const fs::path p = path(rel);
    fs::create_directories(p.parent_path());
    write_file_in_place(p, content);
    return p;
}

fs::path TempTree::mkdir(std::string_view rel) const {
    const fs::path p = path(rel);
    fs::create_directories(p);
    return p;
}

std::string TempTree::read(std::string_view rel) const {
    return read_file(path(rel));
}

bool TempTree::exists(std::string_view rel) const {
    return fs::exists(path(rel));
}

} // namespace tolvane::testing
