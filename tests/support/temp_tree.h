#pragma once
// A scratch folder for one test, removed with everything in it when the test ends.
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvane::testing {

class TempTree {
public:
    TempTree();
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // The path of `rel` (UTF-8, "/" separated) inside the tree.
    std::filesystem::path path(std::string_view rel) const;
    // Writes a file (and its folders) and answers its path.
    std::filesystem::path write(std::string_view rel, std::string_view content) const;
    std::filesystem::path mkdir(std::string_view rel) const;
    std::string read(std::string_view rel) const;
    bool exists(std::string_view rel) const;

private:
    std::filesystem::path root_;
};

} // namespace tolvane::testing
