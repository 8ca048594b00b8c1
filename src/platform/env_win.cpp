/*
 * Does the environment lookups through the wide Windows calls, converting names and values between
 * UTF-8 and UTF-16 at the edge.
 */
#include "platform/env.h"
#include "platform/win_text.h"

#include <windows.h>

#include <vector>

namespace tolvane::platform {

std::optional<std::string> get_env(const std::string& name) {
    const std::wstring wname = win::widen(name);
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    // Zero alone does not say that the variable is missing, so the last error, cleared before the
    // call, decides.
    if (n == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
            return std::nullopt;
        }
        return std::string();
    }
    // The sizing call counts the terminator and the second does not: "abc" gives n = 4 and got =
    // 3.
    std::vector<wchar_t> buf(n);
    const DWORD got = ::GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
    return win::narrow(std::wstring_view(buf.data(), got));
}

void set_env(const std::string& name, const std::optional<std::string>& value) {
    const std::wstring wname = win::widen(name);
    if (value) {
        ::SetEnvironmentVariableW(wname.c_str(), win::widen(*value).c_str());
    } else {
        ::SetEnvironmentVariableW(wname.c_str(), nullptr);
    }
}

bool has_graphical_session() {
    return true;
}

std::string home_dir() {
    if (auto p = get_env("USERPROFILE"); p && !p->empty()) {
        return *p;
    }
    auto drive = get_env("HOMEDRIVE");
    auto path = get_env("HOMEPATH");
    if (drive && path) {
        // Joined without a separator because HOMEPATH starts with one: "C:" and "\Users\me".
        return *drive + *path;
    }
    return {};
}

std::string self_exe_path() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            return {};
        }
        // A path that does not fit is cut and fills the buffer, so n equal to its size means try
        // again with 520, then 1040 characters.
        if (n < buf.size()) {
            return win::narrow(std::wstring_view(buf.data(), n));
        }
        buf.resize(buf.size() * 2);
    }
}

} // namespace tolvane::platform
