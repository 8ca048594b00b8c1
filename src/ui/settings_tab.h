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
#include <vector>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace tolvane::ui {

class MusicFolderList;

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
    void add_root();
    void remove_root();
    void toggle_root_as_crate();

    // The fields as they stand.
    SettingsForm form() const;

    // A setting's widget by its key, nothing when the tab has none of that kind.
    QCheckBox* check_box(const std::string& key) const;
    QLineEdit* entry(const std::string& key) const;
    QComboBox* choice(const std::string& key) const;

    // What tests and screenshots look at.
    QCheckBox* auto_sync() const { return check_box("auto_sync"); }
    QLineEdit* debounce() const { return entry("debounce_seconds"); }
    QLineEdit* min_size() const { return entry("min_file_size"); }
    QLineEdit* subcrates() const { return entry("serato_subcrates"); }
    QListWidget* roots() const;
    QLabel* roots_empty() const;
    QLineEdit* timeout() const { return entry("decision_timeout_seconds"); }
    QComboBox* collision() const { return choice("collision_default"); }
    QCheckBox* watch_drives() const { return check_box("watch_new_drives"); }
    QLineEdit* skip_drives() const { return entry("skip_drives"); }
    QLineEdit* processes() const { return entry("serato_processes"); }
    QPushButton* button(const QString& text) const;

private:
    // A frame of the table's rows that it holds, in the tab's order.
    QWidget* build_frame(const char* title, const std::vector<SettingRow>& rows);
    QWidget* build_roots_frame(const char* title);
    // One row of a frame: a check box or a folder with its Browse button, each alone on its row,
    // or fields side by side.
    void add_line(QFormLayout* layout, const std::vector<SettingRow>& line);
    QWidget* make_field(const SettingRow& row);
    QPushButton* add_button(const QString& text, void (SettingsTab::*action)());
    // Every field from the record: at start and on Revert.
    void load(const Settings& cfg);
    // Browse for a folder setting's entry: the chosen folder replaces its text.
    void browse(QLineEdit* field, const QString& title);
    // The folder the user picked, or empty when the chooser was cancelled.
    QString choose_folder(const QString& title, const QString& start);

    Controller& controller_;
    SharedRecords& records_;
    SettingsTabHooks hooks_;
    std::map<std::string, QWidget*> fields_; // setting key -> its check box, entry or choice
    MusicFolderList* folders_ = nullptr;
};

} // namespace tolvane::ui
