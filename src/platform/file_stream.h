#pragma once
// A file written piece by piece and put in place whole: for files too large to build in memory
// first (a snapshot's archive). Errors are std::system_error carrying the system's message and
// naming the path.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tolvane::platform {

// Writes to a temporary beside `path` ("<name>.<pid>.<n>.tmp", the name a replace uses, so
// replacement_abandoned knows it), which `commit` moves over `path`: until then `path` is
// untouched, and a failure, or an end without commit, removes the temporary. Opening the
// temporary and the move each count as one file change for fault injection (files.h).
class ReplacingFileWriter {
public:
    explicit ReplacingFileWriter(const std::filesystem::path& path);
    ~ReplacingFileWriter();
    ReplacingFileWriter(const ReplacingFileWriter&) = delete;
    ReplacingFileWriter& operator=(const ReplacingFileWriter&) = delete;

    void write(std::string_view bytes);
    void commit();

private:
    void close_and_remove() noexcept;

    std::filesystem::path path_;
    std::filesystem::path temporary_;
    // The open temporary: a descriptor on POSIX, a HANDLE on Windows; -1 (which neither system
    // gives an open file) for none.
    std::intptr_t handle_ = -1;
};

} // namespace tolvane::platform
