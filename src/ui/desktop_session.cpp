#include "ui/desktop_session.h"

#include "appdata/logging.h"
#include "ui/main_window.h"
#include "ui/tray_icon.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <exception>
#include <thread>

namespace tolvane::ui {

namespace {

constexpr int UI_CHECK_MS = 200;
// How often tray-only operation looks whether the controller is exiting.
constexpr int TRAY_ONLY_CHECK_MS = 500;

ControllerServices with_tray(ControllerServices services) {
    if (!services.make_tray) {
        services.make_tray = [](Controller& c) { return std::make_unique<TrayIcon>(c); };
    }
    return services;
}

TolvaneWindow* make_main_window(EventBus& bus, DecisionServer& server, Controller& controller,
                                SharedRecords& records) {
    return new TolvaneWindow(bus, server, controller, records);
}

} // namespace

DesktopSession::DesktopSession(EventBus& bus, Settings settings, AppState state,
                               ControllerServices services)
    : bus(bus), records(std::move(settings), std::move(state)),
      server(bus, static_cast<double>(records.read_settings(
                      [](const Settings& s) { return decision_timeout_seconds(s); }))),
      decider(server, records), observer(bus),
      controller(records, &bus, &decider, &observer, with_tray(std::move(services))) {
    server.set_ui_thread(std::this_thread::get_id());
}

DesktopSession::~DesktopSession() {
    // A command being carried out still uses the controller.
    command_desk().close();
    command_desk().wait_idle();
}

void DesktopSession::open_command_desk() {
    command_desk().open(ChannelCommands{[this](const ChannelRequest& request, CommandOutput& out) {
                                            return controller.carry_out(request, out);
                                        },
                                        [this] { return server.open_title(); }});
}

int DesktopSession::run(bool show_window, bool ui_check, const WindowFactory& make_window) {
    QPointer<TolvaneWindow> window;
    try {
        window = (make_window ? make_window : WindowFactory(make_main_window))(bus, server,
                                                                               controller, records);
    } catch (...) {
        logging::log_exception(logging::program(), "window could not be created; running tray-only",
                               std::current_exception());
        return run_tray_only();
    }

    QObject::connect(window, &QObject::destroyed, qApp, &QCoreApplication::quit);
    controller.start();
    open_command_desk();
    if (show_window || ui_check) {
        bus.post(ShowWindow{});
    }
    if (ui_check) {
        QTimer::singleShot(UI_CHECK_MS, window, [window] { window->deleteLater(); });
    }
    QApplication::exec();
    // The tray's Exit ends the loop with the window still there: it keeps the preferences as the
    // window's own Exit does, and no window stays behind.
    if (window) {
        window->persist_ui();
        delete window.data();
    }
    command_desk().close();
    controller.shutdown();
    return 0;
}

int DesktopSession::run_tray_only() {
    // Nobody will drain the bus or answer a question.
    bus.set_no_window();
    server.set_no_window();
    controller.start();
    open_command_desk();
    // The toolkit's loop serves the tray icon; it ends once the controller is exiting, which the
    // tray's Exit brings about (and ends the loop at once).
    QTimer watch;
    // An Exit during a sync waits until that sync has finished.
    const auto ended = [this] { return controller.exiting() && !controller.finishing_sync(); };
    QObject::connect(&watch, &QTimer::timeout, [ended] {
        if (ended()) {
            QCoreApplication::quit();
        }
    });
    watch.start(TRAY_ONLY_CHECK_MS);
    if (!ended()) {
        QApplication::exec();
    }
    // The loop also ends without the tray's Exit (an exit asked over the single-instance
    // channel): the icon and the watch go as they would after Exit.
    command_desk().close();
    if (!controller.exiting()) {
        controller.shutdown();
    }
    return 0;
}

} // namespace tolvane::ui
