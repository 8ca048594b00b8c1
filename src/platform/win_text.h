#pragma once
// UTF-8 <-> UTF-16 for the Windows implementations (wide-character API everywhere).
#include <string>
#include <string_view>
#include <system_error>

namespace tolvane::platform::win {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
// The system's message for a Win32 error code, as UTF-8, without the trailing line break.
std::string error_text(unsigned long code);
// Win32 error codes with the system's own messages (error_text), equivalent to the errno
// conditions the files' errors use (a sharing violation is permission denied).
const std::error_category& error_category();

} // namespace tolvane::platform::win
