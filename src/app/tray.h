#pragma once
// What the controller needs of the tray icon: the desktop's icon implements it, tests fake it.
#include <string>

namespace tolvane {

class Tray {
public:
    virtual ~Tray() = default;
    // Shows the icon; false when the system has no tray, and the program goes on without one.
    virtual bool start() = 0;
    // A pop-up notification; callable from any thread, never fails.
    virtual void notify(const std::string& message) = 0;
    // Removes the icon; harmless when it never started or already stopped.
    virtual void stop() = 0;
    // Waits for the menu's commands still running or queued; called by the controller when it
    // goes away, after shutdown, while everything the commands use is still there.
    virtual void finish_commands() {}
};

// No icon at all: the one-shot commands and tests that do not look at notifications.
class NoTray final : public Tray {
public:
    bool start() override { return false; }
    void notify(const std::string&) override {}
    void stop() override {}
};

} // namespace tolvane
