#pragma once
// The main window: menus, toolbar, the four tabs and the status bar. It drains the event bus
// every 60 ms on the UI thread (also while hidden), hosts the question dialogs and sends the
// user's commands to the controller. Closing it only hides it.
#include "app/controller.h"
#include "app/decisions.h"
#include "app/events.h"
#include "app/shared_records.h"
#include "ui/decision_dialog.h"
#include "ui/duplicates_tab.h"
#include "ui/log_tab.h"
#include "ui/restore_dialog.h"
#include "ui/settings_tab.h"
#include "ui/sync_tab.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>

class QAction;
class QShortcut;
class QLabel;
class QTabWidget;
class QToolButton;

namespace tolvane::ui {

inline constexpr int PUMP_MS = 60;
// How long the preferences must stay unchanged before they are written.
inline constexpr int PREFS_SETTLE_MS = 1000;
// Room left around the window for the window manager's frame at each edge.
inline constexpr int FRAME_EDGE = 8;

class TolvaneWindow : public QMainWindow {
    Q_OBJECT
public:
    // Built hidden; the first drain of the bus runs as soon as the event loop does. Throws when
    // it cannot be made.
    TolvaneWindow(EventBus& bus, DecisionServer& server, Controller& controller,
                  SharedRecords& records);
    ~TolvaneWindow() override;

    // The commands of the menus and the toolbar.
    void on_test();
    void on_sync_now();
    void on_pause();
    void on_clean();
    void on_restore();
    void on_exit();
    // The end of Exit: the window goes, and with it the event loop.
    void finish_exit();
    void on_about();
    // True when a sync runs: the command is dropped after telling the user.
    bool require_idle();
    // Writes the preferences now (Close, Exit, hiding).
    void persist_ui();
    // Writes them a second after the last change (a tab, a sort), on a worker.
    void persist_ui_later();
    void show_window();
    // The program is ending: every open question takes its default, as at its time-out, and its
    // dialog closes without asking whether to apply it.
    void withdraw_questions();

    // One drain of the bus, every event handed to the dispatcher in order.
    void poll();
    void handle(const Event& event);

    // What tests look at.
    QLabel* left_status() const { return left_status_; }
    QLabel* right_status() const { return right_status_; }
    QAction* pause_action() const { return pause_action_; }
    QToolButton* pause_button() const { return pause_button_; }
    QTabWidget* tabs() const { return tabs_; }
    bool sync_active() const { return sync_active_; }
    bool pending_sync() const { return pending_sync_; }
    const nlohmann::ordered_json& ui_prefs() const { return ui_prefs_; }
    const std::optional<std::string>& sort_column() const { return sync_tab_->sort_column(); }
    bool sort_ascending() const { return sync_tab_->sort_ascending(); }
    SyncTab* sync_tab() const { return sync_tab_; }
    SettingsTab* settings_tab() const { return settings_tab_; }
    DecisionDialog* dialog_for(const std::string& decision_id) const;
    std::size_t open_dialogs() const { return dialogs_.size(); }
    LogTab* log_tab() const { return log_tab_; }
    DuplicatesTab* duplicates_tab() const { return duplicates_tab_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // The message boxes, one seam so tests can answer them.
    virtual void inform(const QString& title, const QString& text);
    virtual bool ask_yes_no(const QString& title, const QString& text);
    virtual void error(const QString& title, const QString& text);
    // The dismiss question of decision dialogs.
    virtual DecisionDialog::YesNo dismiss_question();

private:
    void build_menus();
    void build_toolbar();
    // Gives Ctrl+S to Save on the Settings tab and to Sync now elsewhere.
    void follow_tab_keys();
    void build_tabs();
    void build_status_bar();
    void apply_window_size();
    // Takes the size (when shown), tab and sort into the preferences, in memory.
    void remember_ui();
    void fit_to_screen();
    void set_pause_labels(bool paused);
    void set_right_status(const QString& text, const QString& colour);
    void open_decision_dialog(const std::shared_ptr<Decision>& decision);
    void on_dialog_result(const std::shared_ptr<Decision>& decision, const std::string& key,
                          const std::string& value);
    void close_dialog(const std::string& decision_id);
    void on_restore_choice(const std::optional<RestoreChoice>& choice);

    EventBus& bus_;
    DecisionServer& server_;
    Controller& controller_;
    SharedRecords& records_;
    std::map<std::string, QPointer<DecisionDialog>> dialogs_;
    bool sync_active_ = false;
    bool pending_sync_ = false;
    nlohmann::ordered_json ui_prefs_ = nlohmann::ordered_json::object();
    bool building_ = true; // no preference is written while the frame is being built

    QTabWidget* tabs_ = nullptr;
    SyncTab* sync_tab_ = nullptr;
    SettingsTab* settings_tab_ = nullptr;
    LogTab* log_tab_ = nullptr;
    DuplicatesTab* duplicates_tab_ = nullptr;
    QLabel* left_status_ = nullptr;
    QLabel* right_status_ = nullptr;
    QString right_colour_;
    QString watcher_text_ = "Watcher: on"; // what the right side shows when no outcome is there
    QAction* pause_action_ = nullptr;
    QAction* sync_action_ = nullptr;
    QShortcut* save_shortcut_ = nullptr; // Ctrl+S while the Settings tab is shown
    QToolButton* pause_button_ = nullptr;
    QTimer pump_;
    QTimer prefs_timer_; // runs from a change of the preferences until they are written
};

} // namespace tolvane::ui
