// The Windows executable as Explorer and a console see it: its version information and icon, a
// GUI-subsystem program, and one-shot commands that still print in the console they started
// from.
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
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64}));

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

    // Started from a console without redirection, a one-shot command still prints there. The
    // test borrows a console of its own for this and gives its standard handles back after.
    const HANDLE saved[] = {::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE),
                            ::GetStdHandle(STD_ERROR_HANDLE)};
    ::FreeConsole();
    ASSERT_TRUE(::AllocConsole()) << "no console here: " << ::GetLastError();
    std::wstring command = L"\"" + widen(tolvane_exe()) + L"\" --version";
    // A GUI program started from a console gets no standard handles of its own.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nullptr;
    PROCESS_INFORMATION process{};
    const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0,
                                          nullptr, nullptr, &startup, &process);
    DWORD exit_code = 1;
    std::wstring screen;
    if (started) {
        ::WaitForSingleObject(process.hProcess, 60000);
        ::GetExitCodeProcess(process.hProcess, &exit_code);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        HANDLE out =
            ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (::GetConsoleScreenBufferInfo(out, &info)) {
            const DWORD cells = info.dwSize.X * (info.dwCursorPosition.Y + 1);
            screen.resize(cells);
            DWORD read = 0;
            ::ReadConsoleOutputCharacterW(out, screen.data(), cells, COORD{0, 0}, &read);
            screen.resize(read);
        }
        ::CloseHandle(out);
    }
    ::FreeConsole();
    ::SetStdHandle(STD_INPUT_HANDLE, saved[0]);
    ::SetStdHandle(STD_OUTPUT_HANDLE, saved[1]);
    ::SetStdHandle(STD_ERROR_HANDLE, saved[2]);
    ASSERT_TRUE(started) << ::GetLastError();
    EXPECT_EQ(exit_code, 0u);
    EXPECT_NE(narrow(screen).find(std::string(PROGRAM_TITLE) + " " + PROGRAM_VERSION),
              std::string::npos)
        << "the console shows: " << narrow(screen);
}

} // namespace
} // namespace tolvane
