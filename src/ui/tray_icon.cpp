#include "ui/tray_icon.h"

#include "app/cli_args.h"
#include "appdata/logging.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QThread>

#include <exception>

namespace tolvane::ui {

namespace {

logging::Logger& tray_log() {
    return logging::get("tolvane.tray");
}

} // namespace

TrayIcon::TrayIcon(Controller& controller, std::function<void()> end_application)
    : controller_(controller), end_application_(std::move(end_application)) {
    tooltip_ = QString::fromStdString(tray_tooltip(TrayState{}));
    const QImage image = make_icon();
    plain_icon_ = QIcon(QPixmap::fromImage(image));
    greyed_icon_ = QIcon(QPixmap::fromImage(ui::greyed(image)));
    if (!end_application_) {
        end_application_ = [] {
            // By name: Exit may come from the controller's thread, and a call by name hands
            // nothing of ours to the UI thread.
            QMetaObject::invokeMethod(qApp, "quit", Qt::QueuedConnection);
        };
    }
}

TrayIcon::~TrayIcon() = default;

bool TrayIcon::start() {
    if (icon_) {
        return true;
    }
    if (stopped_) {
        return false;
    }
    if (!menu_) {
        build_menu();
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_log().warn("no system tray available; the tray icon is disabled");
        return false;
    }
    icon_ = std::make_unique<QSystemTrayIcon>(greyed_ ? greyed_icon_ : plain_icon_);
    icon_->setToolTip(tooltip_);
    icon_->setContextMenu(menu_.get());
    connect(icon_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                    controller_.show_window();
                }
            });
    icon_->show();
    shown_ = true;
    return true;
}

void TrayIcon::build_menu() {
    menu_ = std::make_unique<QMenu>();
    QAction* open = menu_->addAction("Open Tolvane window", [this] { controller_.show_window(); });
    menu_->setDefaultAction(open);
    // Sync now may wait for the answer to the Serato question: on a thread of its own, so that
    // Pause and Resume never queue behind it.
    menu_->addAction("Sync now", [this] { syncs_.post([this] { controller_.sync_now(); }); });
    pause_ = menu_->addAction("Pause", [this] {
        // Resume syncs at once and may ask about Serato: never on the UI thread.
        run_command([this] {
            if (controller_.is_paused()) {
                controller_.resume();
            } else {
                controller_.pause();
            }
        });
    });
    pause_->setCheckable(true);
    menu_->addSeparator();
    autostart_ = menu_->addAction("Start with Windows", [this] { controller_.toggle_autostart(); });
    autostart_->setCheckable(true);
    menu_->addSeparator();
    menu_->addAction("Open config", [this] { controller_.open_config(); });
    menu_->addAction("Open log", [this] { controller_.open_log(); });
    menu_->addSeparator();
    menu_->addAction("Exit", [this] { on_exit(); });
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] { refresh_menu(); });
    refresh_menu();
}

void TrayIcon::refresh_menu() {
    if (!menu_) {
        return;
    }
    const bool paused = controller_.is_paused();
    pause_->setText(paused ? "Resume" : "Pause");
    pause_->setChecked(paused);
    autostart_->setChecked(controller_.autostart_enabled());
}

void TrayIcon::notify(const std::string& message) {
    if (!shown_) {
        return;
    }
    {
        std::lock_guard lock(messages_mutex_);
        messages_.push_back(message);
    }
    if (QThread::currentThread() == thread()) {
        show_messages();
        return;
    }
    // Called by name, so the queued call is Qt's own; the message itself goes through the lock.
    QMetaObject::invokeMethod(this, "show_messages", Qt::QueuedConnection);
}

void TrayIcon::show_messages() {
    std::vector<std::string> messages;
    {
        std::lock_guard lock(messages_mutex_);
        messages.swap(messages_);
    }
    for (const auto& message : messages) {
        try {
            if (icon_) {
                icon_->showMessage(PROGRAM_TITLE, QString::fromStdString(message));
            }
        } catch (...) {
            logging::log_exception(tray_log(), "notify failed", std::current_exception());
        }
    }
}

void TrayIcon::show_state(const TrayState& state) {
    {
        std::lock_guard lock(state_mutex_);
        state_ = state;
    }
    if (QThread::currentThread() == thread()) {
        show_latest_state();
        return;
    }
    QMetaObject::invokeMethod(this, "show_latest_state", Qt::QueuedConnection);
}

void TrayIcon::show_latest_state() {
    std::optional<TrayState> state;
    {
        std::lock_guard lock(state_mutex_);
        state.swap(state_);
    }
    if (!state) {
        return; // an earlier call showed it already
    }
    tooltip_ = QString::fromStdString(tray_tooltip(*state));
    const bool grey = state->paused;
    if (icon_) {
        icon_->setToolTip(tooltip_);
        if (grey != greyed_) {
            icon_->setIcon(grey ? greyed_icon_ : plain_icon_);
        }
    }
    greyed_ = grey;
}

void TrayIcon::stop() {
    shown_ = false;
    if (QThread::currentThread() == thread()) {
        remove_icon();
        return;
    }
    QMetaObject::invokeMethod(this, "remove_icon", Qt::QueuedConnection);
}

void TrayIcon::remove_icon() {
    stopped_ = stopped_ || icon_ != nullptr;
    if (icon_) {
        icon_->hide();
        icon_.reset();
    }
}

void TrayIcon::finish_commands() {
    syncs_.join();
    commands_.join();
}

void TrayIcon::on_exit() {
    // shutdown removes the icon (stop); then the UI thread's loop ends through a queued call.
    // During a sync both wait until the crate being written is done; a second Exit does not.
    controller_.request_exit(end_application_);
}

} // namespace tolvane::ui
