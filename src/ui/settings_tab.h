#pragma once
// The Settings tab: every setting a DJ edits, kept in the widgets until Save hands them to the
// controller (which merges them into the shared settings under the records' lock and writes
// config.json) or Revert reads config.json again.
#include "app/controller.h"
#include "app/shared_records.h"
#include "ui/settings_form.h"

#include <QWidget>

#include <functional>
#include <map>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace tolvane::ui {

// What the tab needs of the window around it.
struct SettingsTabHooks {
    std::function<void(const QString& title, const QString& text)> inform;
    std::function<void(const QString& title, const QString& text)> error;
    std::function<void(const QString& text)> set_status; // the status bar's left text
};

class SettingsTab : public QWidget {
    Q_OBJECT
public:
    SettingsTab(Controller& controller, SharedRecords& records, SettingsTabHooks hooks,
                QWidget* parent = nullptr);

    // The buttons.
    void on_save_settings();
    void reload_settings();
    void browse();
    void add_root();
    void remove_root();
    void toggle_root_as_crate();

    // The fields as they stand.
    SettingsForm form() const;

    // What tests and screenshots look at.
    QCheckBox* auto_sync() const { return auto_sync_; }
    QLineEdit* debounce() const { return debounce_; }
    QLineEdit* min_size() const { return min_size_; }
    QCheckBox* merge_sets() const { return merge_sets_; }
    QLineEdit* subcrates() const { return subcrates_; }
    QListWidget* roots() const { return roots_; }
    QLabel* roots_empty() const { return roots_empty_; }
    QCheckBox* auto_open() const { return auto_open_; }
    QLineEdit* timeout() const { return timeout_; }
    QComboBox* collision() const { return collision_; }
    QCheckBox* watch_drives() const { return watch_drives_; }
    QLineEdit* skip_drives() const { return skip_drives_; }
    QLineEdit* processes() const { return processes_; }
    QCheckBox* open_on_startup() const { return open_on_startup_; }
    QPushButton* button(const QString& text) const;

private:
    QWidget* build_sync_frame();
    QWidget* build_roots_frame();
    QWidget* build_prompts_frame();
    QWidget* build_drives_frame();
    QWidget* build_serato_frame();
    QWidget* build_startup_frame();
    QPushButton* add_button(const QString& text, void (SettingsTab::*action)());
    // Every field from the record: at start and on Revert.
    void load(const Settings& cfg);
    void refresh_roots_empty();
    // The folder the user picked, or empty when the chooser was cancelled.
    QString choose_folder(const QString& title, const QString& start);

    Controller& controller_;
    SharedRecords& records_;
    SettingsTabHooks hooks_;
    std::map<std::string, bool> as_crate_; // folder path -> mirrored as one crate

    QCheckBox* auto_sync_ = nullptr;
    QLineEdit* debounce_ = nullptr;
    QLineEdit* min_size_ = nullptr;
    QCheckBox* merge_sets_ = nullptr;
    QLineEdit* subcrates_ = nullptr;
    QListWidget* roots_ = nullptr;
    QLabel* roots_empty_ = nullptr;
    QCheckBox* auto_open_ = nullptr;
    QLineEdit* timeout_ = nullptr;
    QComboBox* collision_ = nullptr;
    QCheckBox* watch_drives_ = nullptr;
    QLineEdit* skip_drives_ = nullptr;
    QLineEdit* processes_ = nullptr;
    QCheckBox* open_on_startup_ = nullptr;
};

} // namespace tolvane::ui
