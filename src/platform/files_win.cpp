#include "platform/files.h"

// windows.h comes first: the other Windows headers rely on it.
#include "base/paths.h"
#include "platform/files_os.h"
#include "platform/win_handle.h"
#include "platform/win_text.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace tolvane::platform {

namespace {

// While a file is being renamed over, or another program holds it open without sharing, the
// system refuses for a moment what it allows right after.
constexpr int kAttempts = 50;
constexpr DWORD kPauseMs = 20;

bool transient(DWORD code) {
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
           code == ERROR_LOCK_VIOLATION;
}

bool is_folder(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

using win::Handle;

bool move_to(HANDLE file, std::uint64_t offset) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0;
}

bool set_size(HANDLE file, std::uint64_t size) {
    return move_to(file, size) && ::SetEndOfFile(file) != 0;
}

} // namespace

namespace os {

int errno_for(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    default:
        return EIO;
    }
}

void write_file(const std::filesystem::path& path, std::string_view content, bool flush) {
    before_file_change();
    const std::wstring wide = path.wstring();
    // A file this call made goes again when it cannot be written whole.
    bool created = false;
    Handle file;
    file.h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_NOT_FOUND) {
        created = true;
        file.h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (file.h == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        fail("cannot open", path, is_folder(path) ? EISDIR : errno_for(code));
    }
    auto give_up = [&](DWORD code) {
        ::CloseHandle(file.h);
        file.h = INVALID_HANDLE_VALUE;
        if (created) {
            ::DeleteFileW(wide.c_str());
        }
        fail("cannot write", path, errno_for(code));
    };
    LARGE_INTEGER old_size;
    if (!::GetFileSizeEx(file.h, &old_size)) {
        give_up(::GetLastError());
    }
    const auto old_bytes = static_cast<std::uint64_t>(old_size.QuadPart);
    const std::uint64_t size = content.size();
    // Room for the longer content is taken before a byte changes (moving the end of a file
    // allocates its clusters), so a full disk leaves the old content whole.
    before_file_change();
    if (size > old_bytes && !set_size(file.h, size)) {
        const DWORD code = ::GetLastError();
        set_size(file.h, old_bytes);
        give_up(code);
    }
    if (!move_to(file.h, 0)) {
        give_up(::GetLastError());
    }
    before_file_change();
    for (std::uint64_t done = 0; done < size;) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::uint64_t>(size - done, 1u << 30));
        DWORD wrote = 0;
        if (!::WriteFile(file.h, content.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
            give_up(::GetLastError());
        }
        done += wrote;
    }
    before_file_change();
    if (!set_size(file.h, size)) {
        give_up(::GetLastError());
    }
    if (flush && !::FlushFileBuffers(file.h)) {
        give_up(::GetLastError());
    }
    const HANDLE h = file.h;
    file.h = INVALID_HANDLE_VALUE;
    if (!::CloseHandle(h)) {
        const DWORD code = ::GetLastError();
        if (created) {
            ::DeleteFileW(wide.c_str());
        }
        fail("cannot write", path, errno_for(code));
    }
}

void refuse_unwritable(const std::filesystem::path& path) {
    // The sharing a write in place asks for: a program that holds the file open without letting
    // others write refuses this as it refused that.
    Handle file;
    file.h =
        ::CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.h != INVALID_HANDLE_VALUE) {
        return;
    }
    const DWORD code = ::GetLastError();
    if (is_folder(path)) {
        fail("cannot open", path, EISDIR);
    }
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
        fail("cannot open", path, errno_for(code));
    }
}

} // namespace os

// MoveFileExW with MOVEFILE_WRITE_THROUGH returns only once the move is on the disk.
void flush_folder(const std::filesystem::path&) noexcept {}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    before_file_change();
    for (int attempt = 1;; ++attempt) {
        if (::MoveFileExW(from.wstring().c_str(), to.wstring().c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return;
        }
        const DWORD code = ::GetLastError();
        if (transient(code) && attempt < kAttempts && !is_folder(to)) {
            ::Sleep(kPauseMs);
            continue;
        }
        throw std::system_error(static_cast<int>(code), std::system_category(),
                                "cannot replace " + paths::from_fs(to) + ": " +
                                    win::error_text(code));
    }
}

std::string read_file(const std::filesystem::path& path) {
    Handle file;
    for (int attempt = 1;; ++attempt) {
        // Sharing delete too, so that a save renaming a new file over this one is never refused.
        file.h = ::CreateFileW(path.wstring().c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file.h != INVALID_HANDLE_VALUE) {
            break;
        }
        const DWORD code = ::GetLastError();
        if (is_folder(path)) {
            os::fail("cannot read", path, EISDIR);
        }
        if (transient(code) && attempt < kAttempts) {
            ::Sleep(kPauseMs);
            continue;
        }
        // A file another program holds without sharing: its own words say so ("being used by
        // another process"), where "Permission denied" would send the user to the file's rights.
        if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) {
            throw std::system_error(static_cast<int>(code), win::error_category(),
                                    "cannot open " + paths::from_fs(path));
        }
        os::fail("cannot open", path, os::errno_for(code));
    }
    std::string content;
    char buf[65536];
    while (true) {
        DWORD got = 0;
        if (!::ReadFile(file.h, buf, sizeof buf, &got, nullptr)) {
            os::fail("cannot read", path, os::errno_for(::GetLastError()));
        }
        if (got == 0) {
            return content;
        }
        content.append(buf, got);
    }
}

} // namespace tolvane::platform
