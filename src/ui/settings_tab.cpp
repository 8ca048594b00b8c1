/*
 * Builds the Settings tab from the table of setting rows and moves values between its widgets and
 * the settings record. page_rows() decides which frames, lines and fields exist; each field is
 * entered in fields_ under its setting's key, while the music folders live in their own widget,
 * folders_. load() writes a record into the widgets and form() reads them back, both walking the
 * same rows. Edits stay in the widgets until Save passes them through collect_settings() to the
 * controller; Revert reads the configuration again and loads it over them.
 */
#include "ui/settings_tab.h"

#include "ui/char_width.h"
#include "ui/hint_label.h"
#include "ui/music_folder_list.h"
#include "ui/qt_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <iterator>

namespace tolvane::ui {

namespace {

constexpr auto PAGE = SettingsPage::settings_tab;

QLineEdit* fixed_entry(int chars) {
    auto* field = new QLineEdit;
    field->setFixedWidth(chars_wide(field, chars));
    return field;
}

QFormLayout* form_layout(QWidget* parent) {
    auto* layout = new QFormLayout(parent);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Lets the folder fields take the spare width, while entries made by fixed_entry() keep
    // theirs.
    layout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    layout->setRowWrapPolicy(QFormLayout::DontWrapRows);
    layout->setHorizontalSpacing(6);
    return layout;
}

} // namespace

SettingsTab::SettingsTab(Controller& controller, SharedRecords& records, SettingsTabHooks hooks,
                         QWidget* parent)
    : QWidget(parent), controller_(controller), records_(records), hooks_(std::move(hooks)) {
    setObjectName("settings_tab");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The frames do not all fit a small window; they scroll rather than squeeze.
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);
    const std::vector<SettingRow> rows = page_rows(PAGE);
    // Counting starts at 1, so a row with frame 0 would get no widget. load() and form() expect
    // one for each row of the page, which means each row needs a frame from 1 up to the last
    // title.
    for (std::size_t frame = 1; frame < std::size(TAB_FRAME_TITLES); ++frame) {
        std::vector<SettingRow> in_frame;
        // The rows keep their table order within the frame, which build_frame() relies on to find
        // its lines. A frame without rows is left out, title and all.
        std::copy_if(rows.begin(), rows.end(), std::back_inserter(in_frame),
                     [frame](const SettingRow& row) {
                         return static_cast<std::size_t>(row.tab.frame) == frame;
                     });
        if (!in_frame.empty()) {
            column->addWidget(build_frame(TAB_FRAME_TITLES[frame], in_frame));
        }
    }

    column->addStretch(1);
    scroll->setWidget(content);

    // The buttons stay in sight below the frames however far those are scrolled.
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(10, 8, 10, 10);
    buttons->setSpacing(8);
    outer->addLayout(buttons);
    buttons->addWidget(add_button("Save", &SettingsTab::on_save_settings));
    buttons->addWidget(add_button("Revert", &SettingsTab::reload_settings));
    auto* open_config = new QPushButton("Open config file");
    connect(open_config, &QPushButton::clicked, this, [this] { controller_.open_config(); });
    buttons->addWidget(open_config);
    auto* open_log = new QPushButton("Open log");
    connect(open_log, &QPushButton::clicked, this, [this] { controller_.open_log(); });
    buttons->addWidget(open_log);
    buttons->addStretch(1);

    // Has to come last: load() looks up the fields and folders_ that the frames above created.
    load(records_.settings());
}

QPushButton* SettingsTab::add_button(const QString& text, void (SettingsTab::*action)()) {
    auto* button = new QPushButton(text);
    connect(button, &QPushButton::clicked, this, [this, action] { (this->*action)(); });
    return button;
}

// Searches all descendants, so the Browse buttons and those of the folder list are found too. When
// several share a text the first one found is returned, and null when there is none.
QPushButton* SettingsTab::button(const QString& text) const {
    for (auto* b : findChildren<QPushButton*>()) {
        if (b->text() == text) {
            return b;
        }
    }
    return nullptr;
}

// This lookup and the two below give null both for an unknown key and for a field of another kind.
// load() and form() use that to tell a setting's widget type: they try the check box, then the
// combo box, and take what remains as a line edit.
QCheckBox* SettingsTab::check_box(const std::string& key) const {
    const auto it = fields_.find(key);
    return it == fields_.end() ? nullptr : qobject_cast<QCheckBox*>(it->second);
}

QLineEdit* SettingsTab::entry(const std::string& key) const {
    const auto it = fields_.find(key);
    return it == fields_.end() ? nullptr : qobject_cast<QLineEdit*>(it->second);
}

QComboBox* SettingsTab::choice(const std::string& key) const {
    const auto it = fields_.find(key);
    return it == fields_.end() ? nullptr : qobject_cast<QComboBox*>(it->second);
}

QWidget* SettingsTab::build_frame(const char* title, const std::vector<SettingRow>& rows) {
    // Only the first row is looked at, so a folder list needs a frame to itself; other rows beside
    // it would get no field. The rows must not be empty.
    if (rows.front().type == SettingType::folder_list) {
        return build_roots_frame(title);
    }
    auto* box = new QGroupBox(title);
    QFormLayout* layout = form_layout(box);
    // Cuts the rows into runs of neighbours with the same row number, one line of the form for
    // each run. Row numbers 1, 1, 2 give a line of two fields and a line of one; equal numbers
    // that are not adjacent would give separate lines.
    for (auto first = rows.begin(); first != rows.end();) {
        const auto end = std::find_if(first, rows.end(), [&](const SettingRow& row) {
            return row.tab.row != first->tab.row;
        });
        add_line(layout, std::vector<SettingRow>(first, end));
        first = end;
    }
    return box;
}

void SettingsTab::add_line(QFormLayout* layout, const std::vector<SettingRow>& line) {
    const SettingRow& first = line.front();
    const QString label = page_label(first, PAGE);
    // A flag or a folder takes the whole line: both branches build the first setting and return,
    // so such a setting must not share its row number with a neighbour.
    if (first.type == SettingType::flag) {
        auto* box = new QCheckBox(label);
        box->setObjectName(first.key);
        fields_[first.key] = box;
        layout->addRow(box);
        return;
    }
    if (first.type == SettingType::folder) {
        auto* field = new QLineEdit;
        field->setObjectName(first.key);
        field->setMinimumWidth(chars_wide(field, page_width(first, PAGE)));
        fields_[first.key] = field;
        auto* browse_button = new QPushButton("Browse");
        const QString title = first.tab.chooser;
        connect(browse_button, &QPushButton::clicked, this,
                [this, field, title] { browse(field, title); });
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(field, 1);
        row->addWidget(browse_button);
        layout->addRow(label, row);
        return;
    }
    // The fields 4 pixels apart, each after the first 24 pixels further right with its label,
    // each followed by its hint; then empty space.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    for (const auto& setting : line) {
        QWidget* field = make_field(setting);
        // Compares addresses, which works because the loop variable is a reference into the line.
        // The first field is skipped since its label goes into the form's label column below; the
        // later ones carry theirs in the row, tied to the field as its buddy.
        if (&setting != &line.front()) {
            row->addSpacing(16);
            auto* side_label = new QLabel(page_label(setting, PAGE));
            side_label->setBuddy(field);
            row->addWidget(side_label);
        }
        row->addWidget(field);
        if (setting.tab.hint != nullptr) {
            row->addWidget(hint_label(setting.tab.hint));
        }
    }
    row->addStretch(1);
    layout->addRow(label, row);
}

// Creates the field and enters it in fields_. A combo box is still empty at this point, because
// load() supplies its options.
QWidget* SettingsTab::make_field(const SettingRow& row) {
    QWidget* field = nullptr;
    if (has_choices(row)) {
        auto* combo = new QComboBox;
        combo->setEditable(false);
        combo->setMinimumContentsLength(page_width(row, PAGE));
        // Sizes the box by the length set above and not by its longest option, so its width stays
        // put when load() refills it.
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        field = combo;
    } else {
        field = fixed_entry(page_width(row, PAGE));
    }
    field->setObjectName(row.key);
    fields_[row.key] = field;
    return field;
}

QWidget* SettingsTab::build_roots_frame(const char* title) {
    auto* box = new QGroupBox(title);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(4);
    layout->addWidget(
        new QLabel("Folders mirrored into Serato. Each subfolder with music becomes a crate."));
    // The hooks capture this tab. That holds because the list becomes a child of the tab's widgets
    // and goes with them.
    MusicFolderHooks hooks;
    hooks.choose_folder = [this](const QString& title, const QString& start) {
        return choose_folder(title, start);
    };
    hooks.inform = [this](const QString& title, const QString& text) {
        hooks_.inform(title, text);
    };
    hooks.set_status = [this](const QString& text) { hooks_.set_status(text); };
    // A folder that is a saved music folder already is passed over.
    hooks.known = [this](const std::string& path) {
        return records_.read_settings([&](const Settings& cfg) {
            for (const auto& root : tolvane::roots(cfg)) {
                if (root.path == path) {
                    return true;
                }
            }
            return false;
        });
    };
    folders_ = new MusicFolderList(std::move(hooks), 4, false);
    layout->addWidget(folders_);
    return box;
}

// ---- the record and the fields ----

void SettingsTab::load(const Settings& cfg) {
    // Overwrites whatever is in the fields, unsaved edits included. The folder list is handled
    // first because it has no entry in fields_, and numbers arrive as text, so the last branch can
    // read a string.
    const SettingsForm values = settings_form(cfg);
    for (const auto& row : page_rows(PAGE)) {
        const auto& value = values.at(row.key);
        if (row.type == SettingType::folder_list) {
            std::vector<Root> folders;
            for (const auto& root : value) {
                folders.push_back(
                    {root.at("path").get<std::string>(), root.at("as_crate").get<bool>()});
            }
            folders_->set_folders(folders);
        } else if (auto* box = check_box(row.key)) {
            box->setChecked(value.get<bool>());
        } else if (auto* combo = choice(row.key)) {
            // A stored value outside the choices is shown, and saved back, as it stands.
            const QString stored = q(value.get<std::string>());
            // Rebuilt on each load, so an extra value from an earlier record does not linger. With
            // the choices A and B, a stored C gives A, B, C with C selected; loading A afterwards
            // gives A and B again. The box is not editable, so the value has to be among the items
            // before it can be selected.
            combo->clear();
            for (const auto& option : page_choices(row, PAGE)) {
                combo->addItem(q(option));
            }
            if (combo->findText(stored, Qt::MatchExactly) < 0) {
                combo->addItem(stored);
            }
            combo->setCurrentText(stored);
        } else {
            entry(row.key)->setText(q(value.get<std::string>()));
        }
    }
}

SettingsForm SettingsTab::form() const {
    // The mirror of load(). An ordered object keeps the keys in the page's order, and numbers are
    // passed on as the text typed, since collect_settings() is what checks them.
    SettingsForm values = nlohmann::ordered_json::object();
    for (const auto& row : page_rows(PAGE)) {
        if (row.type == SettingType::folder_list) {
            auto list = nlohmann::ordered_json::array();
            for (const auto& root : folders_->folders()) {
                // A list of pairs that each begin with a string becomes a JSON object, so this
                // appends {"path": ..., "as_crate": ...}, the shape load() reads.
                list.push_back({{"path", root.path}, {"as_crate", root.as_crate}});
            }
            values[row.key] = std::move(list);
        } else if (const auto* box = check_box(row.key)) {
            values[row.key] = box->isChecked();
        } else if (const auto* combo = choice(row.key)) {
            values[row.key] = combo->currentText().toStdString();
        } else {
            values[row.key] = entry(row.key)->text().toStdString();
        }
    }
    return values;
}

// ---- the buttons ----

void SettingsTab::on_save_settings() {
    // One entry that is not a whole number stops the save before the controller is called, so no
    // part of the form is stored on its own.
    auto collected = collect_settings(form());
    if (const auto* invalid = std::get_if<InvalidEntry>(&collected)) {
        hooks_.error("Invalid setting", q(invalid_entry_text(*invalid)));
        return;
    }
    try {
        controller_.save_settings(std::get<Settings>(collected));
    } catch (const std::exception& e) {
        // Nothing was changed: the edits stay in the fields for another try.
        hooks_.error("Tolvane", q(std::string("The settings could not be saved: ") + e.what()));
        return;
    }
    // Reached only when the controller returned without throwing.
    hooks_.set_status("Settings saved");
}

void SettingsTab::reload_settings() {
    Settings cfg;
    try {
        // The record is received in a local and loaded after the try block, so a failed read
        // leaves each field untouched.
        cfg = controller_.reload_config();
    } catch (const std::exception& e) {
        // The file cannot be read: the settings in use and the edits stay as they are.
        hooks_.error("Tolvane", q(std::string("config.json could not be read again: ") + e.what()));
        return;
    }
    load(cfg);
}

QString SettingsTab::choose_folder(const QString& title, const QString& start) {
    // The top-level window becomes the parent, so the chooser belongs to the whole window and not
    // just to this tab. The result is empty when the user cancels.
    return QFileDialog::getExistingDirectory(window(), title, start);
}

void SettingsTab::browse(QLineEdit* field, const QString& title) {
    // Starts in the folder the field names, or in the current directory when it is empty. Qt
    // returns paths with forward slashes, so on Windows a chosen C:/Music is shown as C:\Music.
    // Cancelling leaves the field as it was.
    const QString start = field->text().isEmpty() ? QDir::currentPath() : field->text();
    const QString chosen = choose_folder(title, start);
    if (!chosen.isEmpty()) {
        field->setText(QDir::toNativeSeparators(chosen));
    }
}

// This and the two calls below act on the folder list only; its rows and modes reach the settings
// when Save collects them through form().
void SettingsTab::add_root() {
    folders_->add_folder();
}

void SettingsTab::remove_root() {
    folders_->remove_folder();
}

void SettingsTab::toggle_root_as_crate() {
    folders_->toggle_as_crate();
}

QListWidget* SettingsTab::roots() const {
    return folders_->list();
}

QLabel* SettingsTab::roots_empty() const {
    return folders_->empty_line();
}

} // namespace tolvane::ui
