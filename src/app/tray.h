#pragma once
// What the controller needs of the tray icon: the desktop's icon implements it, tests fake it.
#include "app/cli_args.h"

#include <string>

namespace tolvane {

// What the tray shows of the program: its tooltip and, while paused, a greyed icon.
struct TrayState {
    bool paused = false;
    bool syncing = false;
    int done = 0; // crates handled of `total` while syncing
    int total = 0;
    bool waiting_for_serato = false; // a sync is queued until Serato closes
    int pending = 0;                 // crates a preview found to sync (auto-sync off)
    std::string last_sync;           // "21:14, 3 crates changed", once a sync has ended
};

// The tooltip: the program's title, then what matters most now.
inline std::string tray_tooltip(const TrayState& state) {
    const std::string title = PROGRAM_TITLE;
    if (state.paused) {
        return title + " \u2014 paused";
    }
    if (state.syncing) {
        return title + " \u2014 syncing " + std::to_string(state.done) + "/" +
               std::to_string(state.total);
    }
    if (state.waiting_for_serato) {
        return title + " \u2014 waiting for Serato to close";
    }
    if (state.pending > 0) {
        return title + " \u2014 " + std::to_string(state.pending) +
               (state.pending == 1 ? " crate" : " crates") + " to sync";
    }
    if (!state.last_sync.empty()) {
        return title + " \u2014 last sync " + state.last_sync;
    }
    return title + " - " + PROGRAM_DESCRIPTION;
}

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
    // Shows the program's state (tooltip, icon); callable from any thread.
    virtual void show_state(const TrayState& /*state*/) {}
};

// No icon at all: the one-shot commands and tests that do not look at notifications.
class NoTray final : public Tray {
public:
    bool start() override { return false; }
    void notify(const std::string&) override {}
    void stop() override {}
};

} // namespace tolvane
