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
    // Folder `rel` with `levels` nested folders named `level_name` below it, `file` written in
    // the deepest: made relative to each parent, so the whole path may be longer than the
    // system takes in one call. Answers the deepest folder's path.
    std::string write_deep(std::string_view rel, int levels, std::string_view level_name,
                           std::string_view file, std::string_view content) const;

private:
    std::filesystem::path root_;
};

} // namespace tolvane::testing
