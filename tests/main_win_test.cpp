// The Windows executable as Explorer, the loader and a console see it: its version information,
// icon and manifest, a GUI-subsystem program whose one-shot commands still print in the console
// they started from, and its console twin Tolvane.com, which a console waits for.
#include "app/cli_args.h"
#include "platform/win_text.h"
#include "support/app_env.h"

#include <gtest/gtest.h>

// windows.h comes first: the other Windows headers rely on it.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using platform::win::narrow;
using platform::win::widen;
using testing::tolvane_exe;

std::vector<char> file_bytes(const std::string& path) {
    std::ifstream in(std::filesystem::path(widen(path)), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string version_string(const std::vector<char>& info, const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!::VerQueryValueW(info.data(), key.c_str(), &value, &length) || length == 0) {
        return "(missing)";
    }
    return narrow(static_cast<const wchar_t*>(value));
}

struct ConsoleRun {
    bool started = false;
    std::string error;
    DWORD exit_code = 1;
    std::string screen;
};

// Runs `program` in a console of its own without redirection, as a start from cmd does, and
// reads back what the console shows. The test borrows the console for this and gives its
// standard handles back after.
ConsoleRun run_in_a_console(const std::string& program, const std::wstring& arguments) {
    ConsoleRun out;
    const HANDLE saved[] = {::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE),
                            ::GetStdHandle(STD_ERROR_HANDLE)};
    ::FreeConsole();
    if (!::AllocConsole()) {
        out.error = "no console here: " + std::to_string(::GetLastError());
        return out;
    }
    std::wstring command = L"\"" + widen(program) + L"\" " + arguments;
    // A program started from a console without redirection gets no standard handles passed on.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nullptr;
    PROCESS_INFORMATION process{};
    out.started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &process);
    std::wstring screen;
    if (out.started) {
        ::WaitForSingleObject(process.hProcess, 60000);
        ::GetExitCodeProcess(process.hProcess, &out.exit_code);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        HANDLE console =
            ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (::GetConsoleScreenBufferInfo(console, &info)) {
            const DWORD cells = info.dwSize.X * (info.dwCursorPosition.Y + 1);
            screen.resize(cells);
            DWORD read = 0;
            ::ReadConsoleOutputCharacterW(console, screen.data(), cells, COORD{0, 0}, &read);
            screen.resize(read);
        }
        ::CloseHandle(console);
    } else {
        out.error = "cannot start " + program + ": " + std::to_string(::GetLastError());
    }
    ::FreeConsole();
    ::SetStdHandle(STD_INPUT_HANDLE, saved[0]);
    ::SetStdHandle(STD_OUTPUT_HANDLE, saved[1]);
    ::SetStdHandle(STD_ERROR_HANDLE, saved[2]);
    out.screen = narrow(screen);
    return out;
}

TEST(WindowsExecutable, CarriesTheProductsVersionInformation) {
    const std::wstring exe = widen(tolvane_exe());
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource";
    std::vector<char> info(size);
    ASSERT_TRUE(::GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    char numbers[32];
    std::snprintf(numbers, sizeof numbers, "%u.%u.%u", HIWORD(fixed->dwFileVersionMS),
                  LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(std::string(numbers), PROGRAM_VERSION);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);

    EXPECT_EQ(version_string(info, L"ProductName"), PROGRAM_TITLE);
    EXPECT_EQ(version_string(info, L"FileDescription"), PROGRAM_TITLE);
    EXPECT_EQ(version_string(info, L"FileVersion"), PROGRAM_VERSION);
    EXPECT_EQ(version_string(info, L"ProductVersion"), PROGRAM_VERSION);
    EXPECT_EQ(version_string(info, L"OriginalFilename"), "Tolvane.exe");
    EXPECT_EQ(version_string(info, L"CompanyName"), "Tolvane");
    EXPECT_EQ(version_string(info, L"LegalCopyright"), "Copyright (C) 2026 Tolvane");
}

TEST(WindowsExecutable, ItsManifestAsksForWhatAModernWindowsProgramNeeds) {
    HMODULE module = ::LoadLibraryExW(widen(tolvane_exe()).c_str(), nullptr,
                                      LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    // A program's manifest: resource type 24, identifier 1.
    HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr) << "no manifest";
    const auto* bytes = static_cast<const char*>(::LockResource(::LoadResource(module, found)));
    const std::string manifest(bytes, ::SizeofResource(module, found));
    ::FreeLibrary(module);
    const std::string wanted[] = {
        "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
        "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
        // Windows 10 and 11.
        "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
        ">PerMonitorV2, PerMonitor</dpiAwareness>",
        ">true/pm</dpiAware>",
        ">true</longPathAware>",
        "version=\"" + std::string(PROGRAM_VERSION) + ".0\"",
    };
    for (const std::string& text : wanted) {
        EXPECT_NE(manifest.find(text), std::string::npos) << text << "\nin:\n" << manifest;
    }
}

TEST(WindowsExecutable, ItsIconIsThePurpleSquareInEverySize) {
    HMODULE module = ::LoadLibraryExW(widen(tolvane_exe()).c_str(), nullptr,
                                      LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    // The icon group: a header of three 16-bit words, then 14 bytes per image.
    HRSRC group = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));
    ASSERT_NE(group, nullptr) << "no icon group";
    const auto* bytes =
        static_cast<const unsigned char*>(::LockResource(::LoadResource(module, group)));
    ASSERT_NE(bytes, nullptr);
    const int count = bytes[4] | (bytes[5] << 8);
    std::vector<int> sizes;
    for (int i = 0; i < count; ++i) {
        sizes.push_back(bytes[6 + 14 * i]);
    }
    // 256 is written as 0.
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 0}));

    // Drawn by the system: purple inside the square, below the letter; clear in the corner.
    HICON icon = static_cast<HICON>(
        ::LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR));
    ASSERT_NE(icon, nullptr) << "the system cannot load the icon";
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof bmi.bmiHeader;
    bmi.bmiHeader.biWidth = 32;
    bmi.bmiHeader.biHeight = -32; // top row first
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    HDC dc = ::CreateCompatibleDC(nullptr);
    HBITMAP bitmap = ::CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, &pixels, nullptr, 0);
    HGDIOBJ previous = ::SelectObject(dc, bitmap);
    // A white background shows where the icon is transparent.
    std::fill_n(static_cast<std::uint32_t*>(pixels), 32 * 32, 0x00FFFFFFu);
    ASSERT_TRUE(::DrawIconEx(dc, 0, 0, icon, 32, 32, 0, nullptr, DI_NORMAL));
    ::GdiFlush();
    const auto* rgb = static_cast<const std::uint32_t*>(pixels);
    auto close_to = [](std::uint32_t pixel, int r, int g, int b) {
        const int pr = (pixel >> 16) & 0xFF, pg = (pixel >> 8) & 0xFF, pb = pixel & 0xFF;
        return std::abs(pr - r) <= 8 && std::abs(pg - g) <= 8 && std::abs(pb - b) <= 8;
    };
    EXPECT_TRUE(close_to(rgb[28 * 32 + 16], 0x7C, 0x2D, 0xD6)) << std::hex << rgb[28 * 32 + 16];
    EXPECT_TRUE(close_to(rgb[0], 0xFF, 0xFF, 0xFF)) << std::hex << rgb[0];
    ::SelectObject(dc, previous);
    ::DeleteObject(bitmap);
    ::DeleteDC(dc);
    ::DestroyIcon(icon);
    ::FreeLibrary(module);
}

TEST(WindowsExecutable, IsAWindowsProgramWhoseCommandsPrintInTheirConsole) {
    // A GUI program: a start from Explorer or the Run key opens no console window.
    const std::vector<char> image = file_bytes(tolvane_exe());
    ASSERT_GT(image.size(), sizeof(IMAGE_DOS_HEADER));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
    ASSERT_LT(static_cast<size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS64), image.size());
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image.data() + dos->e_lfanew);
    EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);

    // Started from a console without redirection, a one-shot command still prints there.
    const ConsoleRun run = run_in_a_console(tolvane_exe(), L"--version");
    ASSERT_TRUE(run.started) << run.error;
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_NE(run.screen.find(std::string(PROGRAM_TITLE) + " " + PROGRAM_VERSION),
              std::string::npos)
        << "the console shows: " << run.screen;
}

// The console twin: the same program, marked as a console program, so a console waits for it
// and takes its status; a command that fails says why there and ends with status 2.
TEST(WindowsExecutable, TheConsoleTwinIsTheSameProgramAsAConsoleProgram) {
    const std::string twin = narrow(
        (std::filesystem::path(widen(tolvane_exe())).parent_path() / L"Tolvane.com").wstring());
    std::vector<char> windowed = file_bytes(tolvane_exe());
    const std::vector<char> console = file_bytes(twin);
    ASSERT_EQ(console.size(), windowed.size()) << twin;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(console.data());
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(console.data() + dos->e_lfanew);
    EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_CUI);
    // Apart from that one field, byte for byte the same.
    auto* windowed_nt = reinterpret_cast<IMAGE_NT_HEADERS64*>(windowed.data() + dos->e_lfanew);
    windowed_nt->OptionalHeader.Subsystem = IMAGE_SUBSYSTEM_WINDOWS_CUI;
    EXPECT_TRUE(windowed == console) << "the twins differ beyond their subsystem";

    testing::AppFixture app;
    app.configure();
    const ConsoleRun run = run_in_a_console(twin, L"--undo nonsense");
    ASSERT_TRUE(run.started) << run.error;
    EXPECT_EQ(run.exit_code, 2u);
    EXPECT_NE(run.screen.find("invalid build number: nonsense"), std::string::npos)
        << "the console shows: " << run.screen;
}

} // namespace
} // namespace tolvane
