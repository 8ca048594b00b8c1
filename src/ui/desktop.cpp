// The desktop start-up: one instance per machine, the graphical session, logging and the
// toolkit; the session (ui/desktop_session) then runs until Exit.
#include "ui/desktop.h"

#include "app/events.h"
#include "app/ipc.h"
#include "appdata/logging.h"
#include "platform/console.h"
#include "platform/env.h"
#include "ui/desktop_session.h"
#include "ui/first_run.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QDialog>

#include <atomic>
#include <cstdlib>
#include <utility>

namespace tolvane {

namespace {

// An "exit" over the single-instance channel (an installer about to replace the program) ends
// the desktop as its Exit does. It may come on the listener's thread before the toolkit is up;
// start-up then sees the flag.
std::atomic<bool> exit_requested{false};

void end_desktop() {
    // Every question and the setup wizard end unanswered; the session's own loop then ends and
    // the session shuts down as after its Exit. The window's questions take their defaults
    // first: rejected, they would ask the DJ whether to apply them.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<ui::TolvaneWindow*>(widget)) {
            window->withdraw_questions();
        }
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible()) {
            dialog->reject();
        }
    }
    QCoreApplication::exit(0);
}

// Lives on the UI thread; the listener's thread reaches it by the name of its slot, so nothing
// of the request crosses threads but the toolkit's own queued call.
class DesktopEnder final : public QObject {
    Q_OBJECT

public:
    Q_INVOKABLE void end() { end_desktop(); }
};

std::atomic<DesktopEnder*> desktop_ender{nullptr};

void request_desktop_exit() {
    exit_requested = true;
    if (DesktopEnder* ender = desktop_ender.load()) {
        QMetaObject::invokeMethod(ender, "end", Qt::QueuedConnection);
    }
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
    if (!become_primary([bus] { bus->post(ShowWindow{}); }, request_desktop_exit)) {
        logging::program().info("existing instance signalled; exiting");
        return 0;
    }
    logging::setup_logging(*bus);

    static int argc = 1;
    static char name[] = "tolvane";
    static char* argv[] = {name, nullptr};
    // A display that is named but cannot be opened makes the toolkit end the process; it says so
    // in our words and ends with the command line's failure status instead.
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (type != QtFatalMsg) {
                if (previous != nullptr) {
                    previous(type, context, message);
                }
                return;
            }
            logging::program().error("the toolkit could not start: {}",
                                     message.simplified().toStdString());
            const auto display = platform::get_env("DISPLAY");
            platform::write_err(std::string(PROGRAM_TITLE) + ": the desktop cannot open the " +
                                (display ? "display " + *display : std::string("display")) +
                                "; the command-line options work without one, see --help\n");
            std::fflush(nullptr);
            std::_Exit(2);
        });
    new QApplication(argc, argv); // lives until the process ends
    desktop_ender = new DesktopEnder;
    qInstallMessageHandler(previous);
    // No display name: the toolkit would add it to every window's title bar ("Serato is
    // running - Tolvane Pro"), and the titles are the program's own.
    QApplication::setApplicationName(PROGRAM_TITLE);
    // The program lives in the tray: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    // An exit asked for before the toolkit was up had nothing to end yet.
    if (exit_requested) {
        logging::program().info("asked to exit during start-up; exiting");
        return 0;
    }
    // The first start walks through setup before anything else of the desktop is made. Its
    // offer of the first sync stands for the start's catch-up sync: a "no" there is kept.
    ControllerServices services;
    if (needs_setup(cfg)) {
        // The first sync's rows wait on the bus for the window; what setup made is told once
        // the tray icon is up.
        ui::FirstRunServices first;
        first.bus = bus;
        first.setup_done = [&services](const std::string& notice) {
            services.start_notice = notice;
        };
        if (const auto status = ui::run_first_setup(cfg, state, std::move(first))) {
            return *status;
        }
        services.sync_at_start = false;
    }
    if (exit_requested) {
        logging::program().info("asked to exit during start-up; exiting");
        return 0;
    }

    // Lives until the process ends, as the objects above do.
    auto* session = new ui::DesktopSession(*bus, cfg, state, std::move(services));
    return session->run(open_window_on_startup(cfg), options.ui_check);
}

} // namespace

DesktopEntry desktop_entry() {
    return &run_desktop;
}

std::optional<int> hand_over_desktop_start(const std::vector<std::string>&) {
    return std::nullopt;
}

} // namespace tolvane

#include "desktop.moc"
