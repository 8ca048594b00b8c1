// The real Tolvane.exe in its tray, driven as a DJ drives it: under Wine on a private X server
// with the windows platform, a right click on the icon in Wine's own tray opens the menu, its
// first item the window, and its Exit ends the program with status 0.
#include "platform/env.h"
#include "platform/win_text.h"
#include "support/app_env.h"
#include "support/background_process.h"

#include <gtest/gtest.h>

// windows.h comes first: the other Windows headers rely on it.
#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;
using testing::tolvane_exe;

bool under_wine() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

template <typename Done>
bool wait_until(Done done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// A click of the real mouse, at a point of the screen.
void click(POINT at, bool right) {
    ::SetCursorPos(at.x, at.y);
    INPUT input[2]{};
    input[0].type = input[1].type = INPUT_MOUSE;
    input[0].mi.dwFlags = right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN;
    input[1].mi.dwFlags = right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP;
    ::SendInput(2, input, sizeof(INPUT));
}

// The first visible top-level window of the process other than `except`, or null.
HWND visible_window_of(unsigned long process, HWND except = nullptr) {
    struct Search {
        DWORD process;
        HWND except;
        HWND found = nullptr;
    } search{static_cast<DWORD>(process), except};
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            if (owner == s->process && window != s->except && ::IsWindowVisible(window)) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

class ScopedPlatform {
public:
    explicit ScopedPlatform(const std::string& name)
        : saved_(platform::get_env("QT_QPA_PLATFORM")) {
        platform::set_env("QT_QPA_PLATFORM", name);
    }
    ~ScopedPlatform() { platform::set_env("QT_QPA_PLATFORM", saved_); }

private:
    std::optional<std::string> saved_;
};

TEST(DesktopTray, TheMenusExitEndsTheProgramWithStatusZero) {
    if (!under_wine()) {
        GTEST_SKIP() << "drives Wine's own tray window; the Windows shell's is not driven here";
    }
    AppFixture app;
    app.configure("  \"watch_new_drives\": false");
    const auto log = [&] {
        return app.tree.exists(app.app_rel("tolvane.log"))
                   ? app.tree.read(app.app_rel("tolvane.log"))
                   : std::string();
    };
    // The window stays hidden: only the tray icon shows.
    ScopedPlatform windows("windows");
    testing::BackgroundProcess tolvane(tolvane_exe(), {});
    ASSERT_TRUE(wait_until([&] { return log().find("Tolvane running") != std::string::npos; }, 60s))
        << log();

    // The icon shows: Wine's tray window appears with it.
    HWND tray = nullptr;
    ASSERT_TRUE(wait_until(
        [&] {
            tray = ::FindWindowW(nullptr, L"Wine System Tray");
            return tray != nullptr && ::IsWindowVisible(tray);
        },
        20s))
        << "no tray icon showed (scripts/test-windows runs this on a private X server)";
    EXPECT_EQ(visible_window_of(tolvane.id()), nullptr) << "the window stays hidden";

    // A right click on the icon opens the menu, whose first item opens the window and whose
    // last item is Exit.
    RECT icons{};
    ::GetWindowRect(tray, &icons);
    const int icon = ::GetSystemMetrics(SM_CXSMICON);
    const POINT on_icon{icons.left + icon / 2 + 2, (icons.top + icons.bottom) / 2};
    HWND window = nullptr;
    HWND menu = nullptr;
    RECT box{};
    // A click that lands while the toolkit is still busy is missed; the user clicks again.
    const auto open_menu = [&] {
        for (int attempt = 0; attempt < 4; ++attempt) {
            click(on_icon, true);
            menu = nullptr;
            if (wait_until([&] { return (menu = visible_window_of(tolvane.id(), window)); }, 5s)) {
                ::GetWindowRect(menu, &box);
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(open_menu()) << "the tray's menu did not open";
    click({box.left + 30, box.top + 12}, false);
    ASSERT_TRUE(wait_until(
        [&] {
            window = ::IsWindowVisible(menu) ? nullptr : visible_window_of(tolvane.id());
            return window != nullptr;
        },
        20s))
        << "Open Tolvane window showed no window";
    wchar_t title[256] = {};
    ::GetWindowTextW(window, title, 256);
    EXPECT_EQ(platform::win::narrow(title), "Tolvane Pro - Serato crate autobot")
        << "the title bar shows the window's own title";

    // Exit is the menu's last entry. A click the toolkit missed leaves the program running with
    // its menu closed; the user opens it and clicks again.
    std::optional<int> status;
    for (int attempt = 0; attempt < 3 && !status; ++attempt) {
        ASSERT_TRUE(open_menu()) << "the tray's menu did not open again";
        click({box.left + 30, box.bottom - 12}, false);
        status = tolvane.wait(10s);
    }
    ASSERT_TRUE(status.has_value()) << "Exit did not end the program\n" << log();
    EXPECT_EQ(*status, 0);
    EXPECT_NE(log().find("shutting down"), std::string::npos) << log();
    EXPECT_FALSE(::IsWindowVisible(tray)) << "the icon left the tray";
}

} // namespace
} // namespace tolvane
