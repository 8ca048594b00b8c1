/*
 * Guards a test with three checks, cheapest first: an environment variable, then the platform
 * name, and last a wait of up to 5 s that processes events, so it needs a live application object.
 */
#pragma once
// Skips the test unless a real system tray shows up (under with_tray.sh it does within a moment).
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>

// GTEST_SKIP returns from the function it stands in, so this must be a macro, used directly in a
// void test body; inside a helper it would leave just the helper. The variable skips even when set
// to an empty string, since getenv gives null only when it is unset.
#define REQUIRE_SYSTEM_TRAY()                                                                      \
    do {                                                                                           \
        if (const char* why = std::getenv("TOLVANE_TRAY_UNAVAILABLE")) {                           \
            GTEST_SKIP() << "no system tray: " << why;                                             \
        }                                                                                          \
        if (QGuiApplication::platformName() == "offscreen") {                                      \
            GTEST_SKIP() << "no system tray offscreen; tolvane_tray_tests runs this under Xvfb";   \
        }                                                                                          \
        if (!QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 5000)) {     \
            GTEST_SKIP() << "no system tray on this display (run under tests/ui/with_tray.sh)";    \
        }                                                                                          \
    } while (false)
