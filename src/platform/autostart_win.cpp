/*
 * Keeps the login autostart setting in one registry value of the current user, opening the key
 * afresh for each call with just the access that call needs. Reading takes two queries, the first
 * for the size and the second for the text, and the enabled test builds on it. Registry calls
 * return their error code, so that result goes into the exception and GetLastError is not
 * consulted.
 */
#include "platform/autostart.h"

// windows.h comes first: the other Windows headers rely on it.
#include "platform/win_text.h"

#include <windows.h>

#include <system_error>
#include <vector>

namespace tolvane::platform {

namespace {

const wchar_t* const kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t* const kValue = L"Tolvane Pro";

[[noreturn]] void fail(LONG code, const std::string& what) {
    throw std::system_error(static_cast<int>(code), std::system_category(),
                            what + ": " + win::error_text(static_cast<unsigned long>(code)));
}

// Owns the open key for one scope. When opening fails the constructor throws, so the destructor
// does not run and no unopened key is closed.
struct RunKey {
    HKEY key = nullptr;
    explicit RunKey(REGSAM access) {
        const LONG rc = ::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, access, &key);
        if (rc != ERROR_SUCCESS) {
            fail(rc, "cannot open the Run key");
        }
    }
    ~RunKey() { ::RegCloseKey(key); }
};

} // namespace

std::optional<std::string> autostart_command() {
    RunKey run(KEY_QUERY_VALUE);
    DWORD type = 0, size = 0;
    LONG rc = ::RegQueryValueExW(run.key, kValue, nullptr, &type, nullptr, &size);
    // This means the value is not set; a missing key has already thrown in RunKey.
    if (rc == ERROR_FILE_NOT_FOUND) {
        return std::nullopt;
    }
    if (rc != ERROR_SUCCESS) {
        fail(rc, "cannot read the autostart value");
    }
    // The size is in bytes. The extra element keeps the text terminated even if the stored data is
    // not: 22 bytes give 11 + 1 = 12 characters.
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
    rc = ::RegQueryValueExW(run.key, kValue, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                            &size);
    if (rc != ERROR_SUCCESS) {
        fail(rc, "cannot read the autostart value");
    }
    return win::narrow(std::wstring(data.data()));
}

bool autostart_enabled() {
    return autostart_command().has_value();
}

void set_autostart(bool enabled, const std::string& exe_path) {
    RunKey run(KEY_SET_VALUE);
    if (enabled) {
        const std::wstring data = L"\"" + win::widen(exe_path) + L"\"";
        // The byte count includes the terminating null, as REG_SZ data requires.
        const LONG rc = ::RegSetValueExW(run.key, kValue, 0, REG_SZ,
                                         reinterpret_cast<const BYTE*>(data.c_str()),
                                         static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
        if (rc != ERROR_SUCCESS) {
            fail(rc, "cannot write the autostart value");
        }
        return;
    }
    const LONG rc = ::RegDeleteValueW(run.key, kValue);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
        fail(rc, "cannot remove the autostart value");
    }
}

} // namespace tolvane::platform
