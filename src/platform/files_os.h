#pragma once
// What each system's files_*.cpp gives the shared part of the file functions, and the errors
// the file functions and the file stream of both systems throw alike.
#include <filesystem>
#include <string_view>

namespace tolvane::platform::os {

// Throws std::system_error of the generic category for `err` (EIO for none), saying "WHAT PATH".
[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int err);

#ifdef _WIN32
// The errno a Windows error code (a DWORD) stands for, so that a failure reads as it does on
// other systems.
int errno_for(unsigned long code);
#endif

// A fresh name for a temporary beside `path` ("<name>.<pid>.<n>.tmp", a long name cut short),
// the form the sweep of an interrupted run's temporaries knows.
std::filesystem::path temporary_beside(const std::filesystem::path& path);

// write_file_in_place, flushed to the disk before it returns when `flush` is set.
void write_file(const std::filesystem::path& path, std::string_view content, bool flush);

// Throws, as write_file_in_place would ("cannot open PATH"), when `path` exists and cannot be
// written: read-only, held open by another program without sharing, a folder. Changes nothing.
void refuse_unwritable(const std::filesystem::path& path);

} // namespace tolvane::platform::os
