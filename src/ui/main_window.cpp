#include "ui/main_window.h"

#include "app/cli_args.h"
#include "appdata/config.h"
#include "appdata/logging.h"
#include "engine/snapshots.h"
#include "engine/versions.h"
#include "ui/qt_text.h"
#include "ui/ui_prefs.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHideEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QThread>
#include <QTime>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>

namespace tolvane::ui {

namespace {

logging::Logger& window_log() {
    return logging::get("tolvane.ui");
}

template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

} // namespace

TolvaneWindow::TolvaneWindow(EventBus& bus, DecisionServer& server, Controller& controller,
                             SharedRecords& records)
    : bus_(bus), server_(server), controller_(controller), records_(records) {
    setWindowTitle(QString(PROGRAM_TITLE) + " - " + PROGRAM_DESCRIPTION);
    setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
    const auto ui = records_.read_settings([](const Settings& cfg) {
        const auto it = cfg.find("ui");
        return it != cfg.end() && it->is_object() ? *it : nlohmann::ordered_json::object();
    });
    ui_prefs_ = ui;
    build_menus();
    build_toolbar();
    build_tabs();
    build_status_bar();
    // The contents ask for their size first; a saved size then replaces it.
    resize(sizeHint().expandedTo(minimumSize()));
    apply_window_size();
    if (const auto tab = saved_tab(ui_prefs_.value("tab", nlohmann::ordered_json()))) {
        tabs_->setCurrentIndex(*tab);
    }
    if (const auto sort = saved_sort(ui_prefs_.value("sort", nlohmann::ordered_json()))) {
        sync_tab_->set_sort(sort->column, sort->ascending);
    }
    building_ = false;
    connect(tabs_, &QTabWidget::currentChanged, this, [this] {
        follow_tab_keys();
        persist_ui_later();
    });
    // The preferences are written once they settle, on a worker, not on every change.
    prefs_timer_.setSingleShot(true);
    prefs_timer_.setInterval(PREFS_SETTLE_MS);
    connect(&prefs_timer_, &QTimer::timeout, this, [this] {
        remember_ui();
        controller_.save_ui_preferences(ui_prefs_);
    });
    follow_tab_keys();
    hide();
    pump_.setSingleShot(true);
    connect(&pump_, &QTimer::timeout, this, [this] { poll(); });
    // The first drain runs as soon as the event loop does: a ShowWindow posted at start-up
    // brings the window forward at once, not a whole pump period later.
    pump_.start(0);
    // The application's quit (the tray's Exit) closes every window; the questions go first.
    qApp->installEventFilter(this);
}

// Before the window's own end makes the application quit.
TolvaneWindow::~TolvaneWindow() {
    withdraw_questions();
}

bool TolvaneWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::Quit) {
        withdraw_questions();
    }
    return QMainWindow::eventFilter(watched, event);
}

void TolvaneWindow::build_menus() {
    QMenu* file = menuBar()->addMenu("&File");
    QAction* test = file->addAction("Test (preview)", this, [this] { on_test(); });
    test->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    sync_action_ = file->addAction("Sync now", this, [this] { on_sync_now(); });
    sync_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    // The keys work everywhere in the window, also while a text field has the focus.
    test->setShortcutContext(Qt::WindowShortcut);
    sync_action_->setShortcutContext(Qt::WindowShortcut);
    // On the Settings tab Ctrl+S saves what is being edited, as in any editor; the key moves there
    // from Sync now while that tab is shown (see follow_tab_keys).
    save_shortcut_ = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
    save_shortcut_->setContext(Qt::WindowShortcut);
    save_shortcut_->setEnabled(false);
    connect(save_shortcut_, &QShortcut::activated, this,
            [this] { settings_tab_->on_save_settings(); });
    file->addSeparator();
    file->addAction("Clean rebuild...", this, [this] { on_clean(); });
    file->addAction("Restore previous version...", this, [this] { on_restore(); });
    file->addSeparator();
    file->addAction("Open subcrates folder", this, [this] { controller_.open_subcrates(); });
    file->addSeparator();
    file->addAction("Exit", this, [this] { on_exit(); });

    QMenu* actions = menuBar()->addMenu("&Actions");
    pause_action_ = actions->addAction("Pause", this, [this] { on_pause(); });

    QMenu* help = menuBar()->addMenu("&Help");
    help->addAction("Open config", this, [this] { controller_.open_config(); });
    help->addAction("Open log", this, [this] { controller_.open_log(); });
    help->addSeparator();
    help->addAction("About", this, [this] { on_about(); });
}

void TolvaneWindow::follow_tab_keys() {
    // One owner of Ctrl+S at a time: two would make the key do nothing.
    const bool on_settings = tabs_->currentWidget() == settings_tab_;
    sync_action_->setShortcut(on_settings ? QKeySequence() : QKeySequence(Qt::CTRL | Qt::Key_S));
    save_shortcut_->setEnabled(on_settings);
}

void TolvaneWindow::build_toolbar() {
    QToolBar* bar = addToolBar("Toolbar");
    bar->setObjectName("toolbar");
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    bar->toggleViewAction()->setVisible(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    auto add = [&](const char* text, const char* tip, auto slot) {
        QAction* a = bar->addAction(text, this, slot);
        a->setToolTip(tip);
        return a;
    };
    add("Test", "Preview the sync plan (Ctrl+T)", [this] { on_test(); });
    add("Sync now", "Apply the sync now (Ctrl+S)", [this] { on_sync_now(); });
    QAction* pause = add("Pause", "Pause or resume automatic syncing", [this] { on_pause(); });
    add("Clean rebuild", "Back up, delete all crates, rebuild from your folders",
        [this] { on_clean(); });
    add("Open subcrates", "Open the Subcrates folder", [this] { controller_.open_subcrates(); });
    pause_button_ = qobject_cast<QToolButton*>(bar->widgetForAction(pause));
}

void TolvaneWindow::build_tabs() {
    tabs_ = new QTabWidget;
    tabs_->setDocumentMode(true);
    sync_tab_ = new SyncTab(controller_,
                            SyncTabHooks{[this] { on_sync_now(); },
                                         [this] { return std::exchange(pending_sync_, false); },
                                         [this] { persist_ui_later(); },
                                         [this](const QString& title, const QString& text) {
                                             return ask_yes_no(title, text);
                                         }});
    settings_tab_ = new SettingsTab(
        controller_, records_,
        SettingsTabHooks{[this](const QString& title, const QString& text) { inform(title, text); },
                         [this](const QString& title, const QString& text) { error(title, text); },
                         [this](const QString& text) { left_status_->setText(text); }});
    log_tab_ = new LogTab;
    duplicates_tab_ = new DuplicatesTab(
        controller_,
        {[this](const QString& title, const QString& text) { inform(title, text); },
         [this](const QString& title, const QString& text) { return ask_yes_no(title, text); }});
    tabs_->addTab(sync_tab_, "Sync");
    tabs_->addTab(log_tab_, "Log");
    tabs_->addTab(settings_tab_, "Settings");
    tabs_->addTab(duplicates_tab_, "Duplicates");
    setCentralWidget(tabs_);
}

void TolvaneWindow::build_status_bar() {
    left_status_ = new QLabel("Tolvane running");
    right_status_ = new QLabel(watcher_text_);
    for (QLabel* label : {left_status_, right_status_}) {
        label->setContentsMargins(4, 2, 4, 2);
    }
    statusBar()->addWidget(left_status_, 1);
    statusBar()->addPermanentWidget(right_status_);
    statusBar()->setSizeGripEnabled(true);
}

void TolvaneWindow::apply_window_size() {
    const auto size = parse_window_size(ui_prefs_.value("size", nlohmann::ordered_json()),
                                        {MIN_WIDTH, MIN_HEIGHT});
    if (size) {
        resize(size->first, size->second);
    }
}

void TolvaneWindow::fit_to_screen() {
    // A size saved on a larger screen would put the title bar and the status bar out of reach:
    // window and minimum are made to fit the room of the screen it opens on, frame included.
    const QScreen* on = screen();
    if (on == nullptr) {
        return;
    }
    const QRect room = on->availableGeometry();
    const int title_bar = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    const QSize fits(room.width() - 2 * FRAME_EDGE, room.height() - title_bar - 2 * FRAME_EDGE);
    setMinimumSize(QSize(MIN_WIDTH, MIN_HEIGHT).boundedTo(fits));
    resize(size().boundedTo(fits));
    if (isVisible()) {
        // Moved back inside the room when part of it lies outside.
        QRect frame = frameGeometry();
        frame.moveLeft(std::clamp(frame.left(), room.left(),
                                  std::max(room.left(), room.right() - frame.width() + 1)));
        frame.moveTop(std::clamp(frame.top(), room.top(),
                                 std::max(room.top(), room.bottom() - frame.height() + 1)));
        move(frame.topLeft());
    }
}

// ---- the event pump ----

void TolvaneWindow::poll() {
    for (const auto& event : bus_.drain()) {
        try {
            handle(event);
        } catch (...) {
            // One event that cannot be shown must not stop the pump.
            logging::log_exception(window_log(), "event handling failed", std::current_exception());
        }
    }
    // A burst of log lines goes into the view in one edit.
    log_tab_->flush();
    pump_.start(PUMP_MS);
}

void TolvaneWindow::handle(const Event& event) {
    std::visit(
        Overloaded{
            [this](const ShowWindow&) { show_window(); },
            [this](const SyncStarted& e) {
                sync_active_ = true;
                sync_tab_->set_progress(0, e.total);
            },
            [this](const CrateStatus& e) { sync_tab_->on_crate_status(e); },
            [this](const ChangesDetected&) { sync_tab_->show_changes_banner(); },
            [this](const SyncFinished& e) {
                sync_active_ = false;
                left_status_->setText("Last sync: " + QTime::currentTime().toString("HH:mm:ss"));
                // The last outcome only: a clean sync takes the place of an earlier failure.
                if (!e.error.empty()) {
                    set_right_status("Sync failed: " + q(e.error), "#b22222");
                } else if (!e.backup.empty()) {
                    set_right_status("Backup: " + q(e.backup), "#666666");
                } else {
                    set_right_status(watcher_text_, "");
                }
            },
            [this](const PlanReady& e) { sync_tab_->populate(e); },
            [this](const Restored& e) {
                left_status_->setText("Restored to build " + q(build_label(e.build)));
                // An undo brings back the removed tracks that went with its crates.
                duplicates_tab_->refresh_removed_tracks();
            },
            [this](const LogLine& e) { log_tab_->append_log(e); },
            [this](const DuplicatesScanned& e) { duplicates_tab_->on_duplicates_scanned(e); },
            [this](const RemovedTracksChanged& e) {
                duplicates_tab_->on_removed_tracks_changed(e);
            },
            [this](const DecisionRequested& e) { open_decision_dialog(e.decision); },
            [this](const DecisionTimedOut& e) { close_dialog(e.decision_id); },
            [this](const StatusChanged& e) {
                if (e.kind == "paused") {
                    set_pause_labels(true);
                    left_status_->setText("Tolvane paused");
                    // Nothing is watched while paused.
                    watcher_text_ = "Watcher: off";
                    set_right_status(watcher_text_, "");
                } else if (e.kind == "resumed") {
                    set_pause_labels(false);
                    left_status_->setText("Tolvane running");
                } else if (e.kind == "watcher") {
                    // The watcher's own state, never in the colour of an earlier sync's outcome.
                    watcher_text_ = q(e.text);
                    set_right_status(watcher_text_, "");
                } else if (e.kind == "sync") {
                    left_status_->setText(q(e.text));
                }
            },
            // Nothing else is shown.
            [](const auto&) {},
        },
        event);
}

void TolvaneWindow::set_pause_labels(bool paused) {
    const QString text = paused ? "Resume" : "Pause";
    pause_action_->setText(text);
    if (pause_button_ != nullptr) {
        pause_button_->defaultAction()->setText(text);
    }
}

void TolvaneWindow::set_right_status(const QString& text, const QString& colour) {
    right_colour_ = colour;
    right_status_->setText(text);
    right_status_->setStyleSheet(colour.isEmpty() ? QString() : "color: " + colour + ";");
}

void TolvaneWindow::show_window() {
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    fit_to_screen();
    raise();
    activateWindow();
}

// ---- decision dialogs ----

DecisionDialog* TolvaneWindow::dialog_for(const std::string& decision_id) const {
    const auto it = dialogs_.find(decision_id);
    return it == dialogs_.end() ? nullptr : it->second.data();
}

void TolvaneWindow::open_decision_dialog(const std::shared_ptr<Decision>& decision) {
    if (records_.read_settings([](const Settings& cfg) { return auto_open_window(cfg); })) {
        show_window();
    }
    close_dialog(decision->id);
    dialogs_[decision->id] = new DecisionDialog(
        this, decision,
        [this](const std::shared_ptr<Decision>& d, const std::string& key,
               const std::string& value) { on_dialog_result(d, key, value); },
        dismiss_question());
}

void TolvaneWindow::withdraw_questions() {
    server_.withdraw_all();
    // The window may not drain the bus again to hear of it.
    while (!dialogs_.empty()) {
        close_dialog(dialogs_.begin()->first);
    }
}

void TolvaneWindow::on_dialog_result(const std::shared_ptr<Decision>& decision,
                                     const std::string& key, const std::string& value) {
    close_dialog(decision->id);
    server_.resolve(decision->id, key, value);
}

void TolvaneWindow::close_dialog(const std::string& decision_id) {
    const auto it = dialogs_.find(decision_id);
    if (it == dialogs_.end()) {
        return;
    }
    QPointer<DecisionDialog> dialog = it->second;
    dialogs_.erase(it);
    // A dialog that answered has already gone; a pointer to it is then null.
    if (dialog) {
        dialog->withdraw();
    }
}

DecisionDialog::YesNo TolvaneWindow::dismiss_question() {
    return {};
}

// ---- commands ----

bool TolvaneWindow::require_idle() {
    if (sync_active_) {
        inform("Tolvane", "A sync is already running.");
        return true;
    }
    return false;
}

void TolvaneWindow::on_test() {
    if (require_idle()) {
        return;
    }
    controller_.preview();
}

void TolvaneWindow::on_sync_now() {
    if (require_idle()) {
        return;
    }
    pending_sync_ = true;
    controller_.preview();
}

void TolvaneWindow::on_pause() {
    // resume() syncs on a worker of its own, so the UI thread never waits for a question.
    if (controller_.is_paused()) {
        controller_.resume();
    } else {
        controller_.pause();
    }
}

void TolvaneWindow::on_clean() {
    if (require_idle()) {
        return;
    }
    if (ask_yes_no("Confirm clean rebuild",
                   "Clean rebuild backs up the current subcrates, deletes them all, and rebuilds "
                   "the folder from your music folders.\n\nContinue?")) {
        controller_.clean_rebuild();
    }
}

void TolvaneWindow::on_restore() {
    if (require_idle()) {
        return;
    }
    const Versions versions = controller_.versions();
    // The counts were recorded with each snapshot; no archive is opened on this thread.
    std::vector<RestoreChoice> choices;
    const auto add = [&](const ListedBuild& b, const std::string& key, const std::string& label) {
        RestoreChoice c{b.entry, std::nullopt, key, label};
        if (b.entry.counts && (b.entry.counts->first != 0 || b.entry.counts->second != 0)) {
            c.counts = b.entry.counts;
        }
        choices.push_back(std::move(c));
    };
    for (const auto& b : versions.library) {
        add(b, "", "");
    }
    // Each mirrored drive's builds after the library's, labelled with the drive.
    for (const auto& drive : versions.drives) {
        for (const auto& b : drive.builds) {
            add(b, drive.key, drive_label(drive));
        }
    }
    if (choices.empty()) {
        inform("Tolvane", "No snapshot versions yet.");
        return;
    }
    auto* dialog =
        new RestoreDialog(this, std::move(choices),
                          [this](const std::optional<RestoreChoice>& c) { on_restore_choice(c); });
    dialog->count_missing_in_background();
}

void TolvaneWindow::on_restore_choice(const std::optional<RestoreChoice>& choice) {
    if (!choice) {
        return;
    }
    const std::string label =
        "build " + build_label(choice->entry.build) + "  (" + choice->entry.stamp + ")";
    const std::string what = choice->drive_key.empty()
                                 ? std::string("the current subcrates")
                                 : "the subcrates of drive " + choice->drive_label;
    if (ask_yes_no("Confirm restore",
                   q("Replace " + what + " with the version from " + label +
                     "?\n\nThe current state is saved as a new snapshot first, so the restore "
                     "itself can be undone."))) {
        if (choice->drive_key.empty()) {
            controller_.restore(choice->entry.build);
        } else {
            controller_.restore_drive(choice->drive_key, choice->entry.build);
        }
    }
}

void TolvaneWindow::on_about() {
    inform(QString("About ") + PROGRAM_TITLE, QString(PROGRAM_TITLE) + " " + PROGRAM_VERSION +
                                                  "\nSerato crate autobot with sync window.");
}

void TolvaneWindow::on_exit() {
    persist_ui();
    // During a sync the controller lets the crate being written finish first (a second Exit
    // does not wait); the pump goes on meanwhile, so its questions and status still show.
    // The controller says when from its own thread; the window, on its own, looks for that, so
    // nothing of the window is touched off the UI thread.
    auto ready = std::make_shared<std::atomic<bool>>(false);
    controller_.request_exit([ready] { ready->store(true); });
    if (ready->load()) {
        finish_exit();
        return;
    }
    auto* watch = new QTimer(this);
    connect(watch, &QTimer::timeout, this, [this, watch, ready] {
        if (ready->load()) {
            watch->stop();
            finish_exit();
        }
    });
    watch->start(50);
}

void TolvaneWindow::finish_exit() {
    pump_.stop();
    hide();
    // Its destruction ends the event loop (the desktop start-up waits for it).
    deleteLater();
}

void TolvaneWindow::closeEvent(QCloseEvent* event) {
    persist_ui();
    hide();
    event->ignore();
}

void TolvaneWindow::persist_ui_later() {
    if (!building_) {
        prefs_timer_.start();
    }
}

void TolvaneWindow::hideEvent(QHideEvent* event) {
    // Hidden by the window manager too (minimised to the tray, another desktop).
    if (prefs_timer_.isActive()) {
        persist_ui();
    }
    QMainWindow::hideEvent(event);
}

void TolvaneWindow::remember_ui() {
    if (isVisible()) {
        ui_prefs_["size"] = std::to_string(width()) + "x" + std::to_string(height());
    }
    ui_prefs_["tab"] = tabs_->currentIndex();
    ui_prefs_["sort"] = nlohmann::ordered_json::array(
        {sort_column() ? nlohmann::ordered_json(*sort_column()) : nlohmann::ordered_json(),
         sort_ascending()});
}

void TolvaneWindow::persist_ui() {
    if (building_) {
        return;
    }
    prefs_timer_.stop();
    remember_ui();
    controller_.save_ui_preferences(ui_prefs_, /*now=*/true);
}

void TolvaneWindow::inform(const QString& title, const QString& text) {
    QMessageBox::information(this, title, text);
}

void TolvaneWindow::error(const QString& title, const QString& text) {
    QMessageBox::critical(this, title, text);
}

bool TolvaneWindow::ask_yes_no(const QString& title, const QString& text) {
    return QMessageBox::question(this, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

} // namespace tolvane::ui
