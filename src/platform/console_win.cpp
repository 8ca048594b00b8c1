#include "platform/console.h"

#include <cstdio>
#include <mutex>

// windows.h comes first: the other Windows headers rely on it.
#include "platform/win_text.h"

#include <windows.h>

#include <shellapi.h>

namespace tolvane::platform {

namespace {

std::mutex& stream_mutex() {
    static std::mutex* m = new std::mutex();
    return *m;
}

bool handle_usable(DWORD which) {
    HANDLE h = ::GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) != FILE_TYPE_UNKNOWN;
}

// Text goes out as UTF-8 bytes; a console shows them as such once its code page is UTF-8.
void write_to(DWORD which, std::string_view text) {
    std::lock_guard lock(stream_mutex());
    HANDLE h = ::GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
        return;
    }
    while (!text.empty()) {
        DWORD written = 0;
        if (!::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
            written == 0) {
            return;
        }
        text.remove_prefix(written);
    }
}

} // namespace

void prepare_console() {
    // A windowed start from a console has no standard handles; borrow the parent's console. A
    // process the system already attached to a console (AttachConsole then answers access
    // denied) writes to that one.
    if (!handle_usable(STD_OUTPUT_HANDLE) &&
        (::AttachConsole(ATTACH_PARENT_PROCESS) || ::GetLastError() == ERROR_ACCESS_DENIED)) {
        HANDLE out =
            ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (out != INVALID_HANDLE_VALUE) {
            std::FILE* ignored = nullptr;
            ::freopen_s(&ignored, "CONOUT$", "w", stdout);
            ::freopen_s(&ignored, "CONOUT$", "w", stderr);
            ::SetStdHandle(STD_OUTPUT_HANDLE, out);
            ::SetStdHandle(STD_ERROR_HANDLE, out);
        }
    }
    ::SetConsoleOutputCP(CP_UTF8);
}

std::optional<int> hand_desktop_to_windowed_program() {
    // The subsystem this image was marked with is the one difference between the twins.
    const auto* base = reinterpret_cast<const unsigned char*>(::GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->OptionalHeader.Subsystem != IMAGE_SUBSYSTEM_WINDOWS_CUI) {
        return std::nullopt;
    }
    std::vector<wchar_t> self(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (n == 0) {
            return std::nullopt;
        }
        if (n < self.size()) {
            self.resize(n);
            break;
        }
        self.resize(self.size() * 2);
    }
    std::wstring windowed(self.begin(), self.end());
    const auto dot = windowed.find_last_of(L".\\/");
    if (dot == std::wstring::npos || windowed[dot] != L'.') {
        return std::nullopt;
    }
    windowed = windowed.substr(0, dot) + L".exe";
    // Without the windowed program beside it (a copy of the twin alone) the desktop runs here.
    if (::GetFileAttributesW(windowed.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return std::nullopt;
    }
    std::wstring command = L"\"" + windowed + L"\"";
    // The desktop holds none of this process's streams (a console's reader would wait for them),
    // and outlives a job its starter may end with it where the job lets it.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION process{};
    const auto start = [&](DWORD flags) {
        return ::CreateProcessW(windowed.c_str(), command.data(), nullptr, nullptr, FALSE,
                                flags | DETACHED_PROCESS, nullptr, nullptr, &startup, &process);
    };
    if (!start(CREATE_BREAKAWAY_FROM_JOB) && !start(0)) {
        const DWORD error = ::GetLastError();
        write_err("Tolvane Pro: error: cannot start " + win::narrow(windowed) + ": " +
                  win::error_text(error) + "\n");
        return 2;
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return 0;
}

std::vector<std::string> arguments(int, char**) {
    std::vector<std::string> out;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) {
        return out;
    }
    for (int i = 1; i < count; ++i) {
        out.push_back(win::narrow(wide[i]));
    }
    ::LocalFree(wide);
    return out;
}

bool has_stdout() {
    return handle_usable(STD_OUTPUT_HANDLE);
}

void write_out(std::string_view text) {
    write_to(STD_OUTPUT_HANDLE, text);
}
void write_err(std::string_view text) {
    write_to(STD_ERROR_HANDLE, text);
}

} // namespace tolvane::platform
