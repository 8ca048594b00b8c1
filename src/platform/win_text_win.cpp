/*
 * Converts text between UTF-8 and UTF-16, and turns Win32 error codes into messages and portable
 * error conditions. Both conversions call the Windows function twice, first for the length and
 * then to fill a string of that size. The error category gets its messages from error_text, which
 * passes the system's UTF-16 text through narrow.
 */
#include "platform/win_text.h"

#include <windows.h>

namespace tolvane::platform::win {

std::wstring widen(std::string_view utf8) {
    // The Windows call treats a length of 0 as an error, so empty text is answered here.
    if (utf8.empty()) {
        return {};
    }
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) {
        return {};
    }
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                          nullptr, nullptr);
    return out;
}

std::string error_text(unsigned long code) {
    wchar_t* buf = nullptr;
    // The system allocates the message and stores its address in buf, hence the cast and the
    // LocalFree below. Placeholders such as %1 stay as they are, since no arguments are given.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring text = n ? std::wstring(buf, n) : L"error " + std::to_wstring(code);
    if (buf) {
        ::LocalFree(buf);
    }
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.pop_back();
    }
    return narrow(text);
}

namespace {

class Win32Category : public std::error_category {
public:
    const char* name() const noexcept override { return "win32"; }
    std::string message(int code) const override {
        return error_text(static_cast<unsigned long>(code));
    }
    std::error_condition default_error_condition(int code) const noexcept override {
        switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return std::errc::no_such_file_or_directory;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return std::errc::permission_denied;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return std::errc::no_space_on_device;
        default:
            // A code not listed stays in this category and so equals no std::errc value.
            return std::error_condition(code, *this);
        }
    }
};

} // namespace

const std::error_category& error_category() {
    // One shared object, because error categories are compared by address.
    static const Win32Category category;
    return category;
}

} // namespace tolvane::platform::win
