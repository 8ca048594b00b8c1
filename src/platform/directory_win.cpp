/*
 * Lists folders through the Win32 find calls. The list function in the unnamed namespace does the
 * work: it walks one folder, sorts each entry by its attributes and passes back either the entries
 * or a Windows error code. Its three callers differ in how they report that code: OpenFolder::list
 * fills a FolderFailure, list_directory writes a text and list_directory_entries throws. An
 * OpenFolder here carries just a path, so errors about the folder come up when it is listed, not
 * when it is opened.
 */
#include "platform/directory.h"

// windows.h comes first: the other Windows headers rely on it.
#include "base/paths.h"
#include "platform/win_text.h"

#include <windows.h>

#include <filesystem>
#include <system_error>
#include <utility>

namespace tolvane::platform {

namespace {

// UTF-8 of a file name, or "" when it holds an unpaired surrogate.
std::string strict_utf8(const wchar_t* name) {
    // The length -1 makes the count include the terminator: a name of five plain letters gives n =
    // 6. An unpaired surrogate gives 0 and an empty name 1, so both end as "".
    const int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name, -1, nullptr, 0,
                                        nullptr, nullptr);
    if (n <= 1) {
        return {};
    }
    // Sized without the terminator; the second call still writes n bytes, its last one being the
    // zero the string already keeps after its end.
    std::string out(static_cast<std::size_t>(n - 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name, -1, out.data(), n, nullptr, nullptr);
    return out;
}

// Gives nothing when the folder cannot be listed, with the Windows code in `error` unless that is
// null. `wants_size` is asked about regular files whose names convert to UTF-8.
std::optional<std::vector<DirectoryEntry>>
list(const std::string& folder, const std::function<bool(std::string_view name)>& wants_size,
     DWORD* error) {
    // The search needs a pattern, not a folder: "C:\data" becomes "C:\data\*", while "C:\" already
    // ends in a separator and becomes "C:\*".
    std::wstring pattern = paths::to_fs(folder).wstring();
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') {
        pattern += L'\\';
    }
    pattern += L'*';
    WIN32_FIND_DATAW data;
    // FindExInfoBasic leaves out the short 8.3 names, which nothing here reads, and the large
    // fetch takes more entries per query.
    HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                  nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        // An empty drive root has no "." or ".." to match, so the search finds nothing there. That
        // is an empty list, not a failure.
        if (code == ERROR_FILE_NOT_FOUND) {
            return std::vector<DirectoryEntry>{};
        }
        if (error != nullptr) {
            *error = code;
        }
        return std::nullopt;
    }
    std::vector<DirectoryEntry> out;
    do {
        const std::wstring_view wname(data.cFileName);
        if (wname == L"." || wname == L"..") {
            continue;
        }
        DirectoryEntry entry;
        // An entry whose name does not convert stays in the list with an empty name, so callers
        // must expect one.
        entry.name = strict_utf8(data.cFileName);
        const DWORD attrs = data.dwFileAttributes;
        // Tested before the directory bit because a junction carries both; the other order would
        // report it as a plain folder.
        if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
            entry.type = EntryType::symlink; // links and junctions are never followed
            entry.links_to_folder = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
        } else if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
            entry.type = EntryType::directory;
        } else if (attrs & FILE_ATTRIBUTE_DEVICE) {
            entry.type = EntryType::other;
        } else {
            entry.type = EntryType::regular_file;
            if (!entry.name.empty() && wants_size(entry.name)) {
                // The size comes in two 32-bit halves, and the cast must precede the shift: high 1
                // and low 5 give 4294967301.
                entry.size =
                    (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
            }
        }
        out.push_back(std::move(entry));
    } while (::FindNextFileW(h, &data));
    ::FindClose(h);
    return out;
}

} // namespace

// Nothing is held open here: a sub-folder is its parent's path and its name, which the listing
// gives the system in the long form whenever it grows too long for the usual one.
std::optional<OpenFolder> OpenFolder::open(const std::string& path, FolderFailure* /*failure*/) {
    // A path that does not exist opens as well; the first call of list() tells.
    OpenFolder folder;
    folder.path_ = path;
    return folder;
}

std::optional<OpenFolder> OpenFolder::open_child(const std::string& name,
                                                 FolderFailure* /*failure*/) const {
    OpenFolder folder;
    folder.path_ = paths::native.join(path_, name);
    return folder;
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    return *this;
}

OpenFolder::~OpenFolder() = default;

std::optional<std::vector<DirectoryEntry>>
OpenFolder::list(const std::function<bool(std::string_view name)>& wants_size,
                 FolderFailure* failure) const {
    DWORD code = 0;
    auto listed = platform::list(path_, wants_size, &code);
    if (!listed && failure != nullptr) {
        failure->reason = win::error_text(code);
        std::error_code ec;
        // Looks at the path once more to tell a folder that has vanished from one that is there
        // but cannot be read. If this look fails for another reason, `gone` is false.
        failure->gone = std::filesystem::symlink_status(paths::to_fs(path_), ec).type() ==
                        std::filesystem::file_type::not_found;
    }
    return listed;
}

std::optional<std::vector<DirectoryEntry>>
list_directory(const std::string& folder,
               const std::function<bool(std::string_view name)>& wants_size, std::string* why) {
    DWORD code = 0;
    auto listed = list(folder, wants_size, &code);
    if (!listed && why != nullptr) {
        *why = win::error_text(code);
    }
    return listed;
}

std::vector<DirectoryEntry> list_directory_entries(const std::string& folder) {
    DWORD code = 0;
    // No sizes are asked for, so `size` stays as DirectoryEntry sets it.
    auto listed = list(
        folder, [](std::string_view) { return false; }, &code);
    if (!listed) {
        throw std::system_error(static_cast<int>(code), std::system_category(),
                                "cannot list " + folder + ": " + win::error_text(code));
    }
    // `*listed` is part of a local, not a local itself, so without the move the vector would be
    // copied.
    return std::move(*listed);
}

} // namespace tolvane::platform
