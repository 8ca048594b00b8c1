#pragma once
// One run of the desktop once the toolkit is up: the objects that connect the worker threads with
// the window, made in start-up order; the window, or the tray icon alone when the window cannot
// be made; and the UI thread's event loop until Exit.
#include "app/controller.h"
#include "app/decisions.h"
#include "app/events.h"
#include "app/shared_records.h"

#include <functional>
#include <memory>

namespace tolvane::ui {

class TolvaneWindow;

// Makes the hidden main window; throws when it cannot.
using WindowFactory =
    std::function<TolvaneWindow*(EventBus&, DecisionServer&, Controller&, SharedRecords&)>;

class DesktopSession {
public:
    // Without a tray factory in `services` the tray is the system's icon.
    DesktopSession(EventBus& bus, Settings settings, AppState state,
                   ControllerServices services = {});
    // Shuts the controller down when that has not happened, then waits for its threads.
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    // Starts the controller and runs the UI thread's event loop: until the window is gone (its
    // Exit, the tray's Exit or the `ui_check` timer), or, when `make_window` fails, tray-only
    // until the controller is exiting. No window remains afterwards. Returns the exit status.
    int run(bool show_window, bool ui_check, const WindowFactory& make_window = {});

    EventBus& bus;
    SharedRecords records;
    DecisionServer server;
    UiDecider decider;
    BusObserver observer;
    Controller controller;

private:
    int run_tray_only();
    // From here on the desktop carries out the one-shot commands typed while it runs.
    void open_command_desk();
};

} // namespace tolvane::ui
