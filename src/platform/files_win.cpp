#include "platform/files.h"

// windows.h comes first: the other Windows headers rely on it.
#include <windows.h>

#include <cerrno>
#include <system_error>

#include "base/paths.h"
#include "platform/win_text.h"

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
    default:
        return EIO;
    }
}

[[noreturn]] void fail_read(const char* what, const std::filesystem::path& path, int err) {
    throw std::system_error(err, std::generic_category(),
                            std::string(what) + " " + paths::from_fs(path));
}

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) {
            ::CloseHandle(h);
        }
    }
};

} // namespace

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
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
            fail_read("cannot read", path, EISDIR);
        }
        if (transient(code) && attempt < kAttempts) {
            ::Sleep(kPauseMs);
            continue;
        }
        fail_read("cannot open", path, errno_for(code));
    }
    std::string content;
    char buf[65536];
    while (true) {
        DWORD got = 0;
        if (!::ReadFile(file.h, buf, sizeof buf, &got, nullptr)) {
            fail_read("cannot read", path, errno_for(::GetLastError()));
        }
        if (got == 0) {
            return content;
        }
        content.append(buf, got);
    }
}

} // namespace tolvane::platform
