#pragma once
// The icon in the notification area: its image, hover text, menu and notifications. It lives on
// the UI thread, as the toolkit requires; Pause and Resume run on one commands thread, in click
// order, and Sync now, which may wait for the user's answer, on a thread of its own.
#include "app/controller.h"
#include "app/job_thread.h"
#include "app/tray.h"
#include "ui/icon_image.h"

#include <QIcon>
#include <QImage>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace tolvane::ui {

class TrayIcon final : public QObject, public Tray {
    Q_OBJECT
public:
    // `end_application` ends the UI thread's event loop after Exit; by default the application's.
    explicit TrayIcon(Controller& controller, std::function<void()> end_application = {});
    ~TrayIcon() override;

    bool start() override;
    void notify(const std::string& message) override;
    void stop() override;
    void finish_commands() override;
    void show_state(const TrayState& state) override;

    // What the tray shows now (also without a system tray to show it).
    QString tooltip() const { return tooltip_; }
    bool greyed() const { return greyed_; }
    QIcon current_icon() const { return greyed_ ? greyed_icon_ : plain_icon_; }

    // What tests look at and press. The menu is made by start, also when no tray shows it.
    QSystemTrayIcon* icon() const { return icon_.get(); }
    QMenu* menu() const { return menu_.get(); }
    // Works out the Pause/Resume label and both check marks, as when the menu opens.
    void refresh_menu();
    // Runs `work` on the commands thread (tests wait for it through this).
    void run_command(std::function<void()> work) { commands_.post(std::move(work)); }
    void on_exit();

private:
    void build_menu();
    // Shows the notifications queued by notify; on the UI thread.
    Q_INVOKABLE void show_messages();
    // Shows the latest state given to show_state; on the UI thread.
    Q_INVOKABLE void show_latest_state();
    // Hides and drops the icon for stop; on the UI thread.
    Q_INVOKABLE void remove_icon();

    Controller& controller_;
    std::function<void()> end_application_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::atomic<bool> shown_{false}; // read by notify on any thread
    std::mutex messages_mutex_;
    std::vector<std::string> messages_; // notifications on their way to the UI thread
    bool stopped_ = false;              // a stopped icon is not started again
    std::mutex state_mutex_;
    std::optional<TrayState> state_; // the latest state on its way to the UI thread
    QString tooltip_;
    bool greyed_ = false;
    QIcon plain_icon_;
    QIcon greyed_icon_;
    QAction* pause_ = nullptr;
    QAction* autostart_ = nullptr;
    JobThread commands_{"tolvane.tray", "command failed"};
    JobThread syncs_{"tolvane.tray", "command failed"};
};

} // namespace tolvane::ui
