// The desktop start-up: one instance per machine, the objects that connect the worker threads
// with the window, the controller, the hidden window and the UI thread's event loop.
#include "ui/desktop.h"

#include "app/controller.h"
#include "app/decisions.h"
#include "app/events.h"
#include "app/ipc.h"
#include "app/shared_records.h"
#include "base/logging.h"
#include "platform/console.h"
#include "platform/env.h"
#include "ui/main_window.h"
#include "ui/tray_icon.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <cstdlib>
#include <exception>
#include <thread>

namespace tolvane {

namespace {

constexpr int UI_CHECK_MS = 200;

logging::Logger& desktop_log() {
    return logging::get("tolvane");
}

int run_desktop(const CliOptions& options, Settings& cfg, AppState& state) {
    if (!platform::has_graphical_session()) {
        platform::write_err(std::string(PROGRAM_TITLE) +
                            ": the desktop needs a graphical session (no display found); the "
                            "command-line options work without one, see --help\n");
        return 2;
    }
    // Everything made here lives until the process ends: the end of main leaves without running
    // destructors, so no worker still running meets a destroyed object.
    auto* bus = new EventBus;
    if (!become_primary([bus] { bus->post(ShowWindow{}); })) {
        desktop_log().info("existing instance signalled; exiting");
        return 0;
    }
    logging::setup_logging(*bus);
    if (needs_setup(cfg)) {
        // The setup wizard is not in this build yet: say what is missing instead.
        desktop_log().warn("not configured; the desktop cannot start");
        platform::write_out("Tolvane is not configured yet, and this build has no setup window. " +
                            not_configured_details() + "\n");
        return 2;
    }

    static int argc = 1;
    static char name[] = "tolvane";
    static char* argv[] = {name, nullptr};
    // A display that is named but cannot be opened makes the toolkit end the process; it says so
    // in our words and ends with the command line's failure status instead.
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context,
                                         const QString& message) {
        if (type != QtFatalMsg) {
            if (previous != nullptr) {
                previous(type, context, message);
            }
            return;
        }
        desktop_log().error("the toolkit could not start: {}", message.simplified().toStdString());
        const auto display = platform::get_env("DISPLAY");
        platform::write_err(std::string(PROGRAM_TITLE) + ": the desktop cannot open the " +
                            (display ? "display " + *display : std::string("display")) +
                            "; the command-line options work without one, see --help\n");
        std::fflush(nullptr);
        std::_Exit(2);
    });
    auto* app = new QApplication(argc, argv);
    qInstallMessageHandler(previous);
    // No display name: the toolkit would add it to every window's title bar ("Serato is
    // running - Tolvane Pro"), and the titles are the program's own.
    QApplication::setApplicationName(PROGRAM_TITLE);
    // The program lives in the tray: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    auto* records = new SharedRecords(cfg, state);
    auto* server = new DecisionServer(*bus, static_cast<double>(decision_timeout_seconds(cfg)));
    server->set_ui_thread(std::this_thread::get_id());
    auto* decider = new UiDecider(*server, *records);
    auto* observer = new BusObserver(*bus);
    ControllerServices services;
    services.make_tray = [](Controller& c) { return std::make_unique<ui::TrayIcon>(c); };
    auto* controller = new Controller(*records, bus, decider, observer, std::move(services));

    QPointer<ui::TolvaneWindow> window;
    try {
        window = new ui::TolvaneWindow(*bus, *server, *controller, *records);
    } catch (...) {
        logging::log_exception(desktop_log(), "window could not be created; running tray-only",
                               std::current_exception());
        // Nobody will drain the bus or answer a question.
        bus->set_no_window();
        server->set_no_window();
        controller->start();
        // The tray's Exit shuts the controller down and ends this loop.
        app->exec();
        return 0;
    }

    QObject::connect(window, &QObject::destroyed, app, &QCoreApplication::quit);
    controller->start();
    if (open_window_on_startup(cfg) || options.ui_check) {
        bus->post(ShowWindow{});
    }
    if (options.ui_check) {
        QTimer::singleShot(UI_CHECK_MS, window, [window] { window->deleteLater(); });
    }
    app->exec();
    // The tray's Exit ends the loop with the window still there: it keeps the preferences as the
    // window's own Exit does, and no window stays behind.
    if (window) {
        window->_persist_ui();
        delete window.data();
    }
    controller->shutdown();
    return 0;
}

} // namespace

DesktopEntry desktop_entry() {
    return &run_desktop;
}

} // namespace tolvane
