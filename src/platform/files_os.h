#pragma once
// What each system's files_*.cpp gives the shared part of the file functions.
#include <filesystem>
#include <string_view>

namespace tolvane::platform::os {

// write_file_in_place, flushed to the disk before it returns when `flush` is set.
void write_file(const std::filesystem::path& path, std::string_view content, bool flush);

// Throws, as write_file_in_place would ("cannot open PATH"), when `path` exists and cannot be
// written: read-only, held open by another program without sharing, a folder. Changes nothing.
void refuse_unwritable(const std::filesystem::path& path);

} // namespace tolvane::platform::os
