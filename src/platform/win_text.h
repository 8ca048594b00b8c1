#pragma once
// UTF-8 <-> UTF-16 for the Windows implementations (wide-character API everywhere).
#include <string>
#include <string_view>

namespace tolvane::platform::win {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
// The system's message for a Win32 error code, as UTF-8, without the trailing line break.
std::string error_text(unsigned long code);

} // namespace tolvane::platform::win
