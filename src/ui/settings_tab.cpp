#include "ui/settings_tab.h"

#include "base/paths.h"
#include "platform/env.h"
#include "ui/char_width.h"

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

#include <exception>

namespace tolvane::ui {

namespace {

const char* const HINT_STYLE = "color: #666666;";
const char* const COLLISION_CHOICES[] = {"ask", "keep_larger"};

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

QLineEdit* entry(int chars) {
    auto* field = new QLineEdit;
    field->setFixedWidth(chars_wide(field, chars));
    return field;
}

QLabel* hint(const QString& text) {
    auto* label = new QLabel(text);
    label->setStyleSheet(HINT_STYLE);
    return label;
}

QFormLayout* form_layout(QWidget* parent) {
    auto* layout = new QFormLayout(parent);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    layout->setRowWrapPolicy(QFormLayout::DontWrapRows);
    layout->setHorizontalSpacing(6);
    return layout;
}

// A field, then further fields on the same line 4 pixels apart (`gap_after_first` more after the
// first), then empty space.
QHBoxLayout* line(std::initializer_list<QWidget*> widgets, int gap_after_first = 0) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    bool first = true;
    for (QWidget* w : widgets) {
        row->addWidget(w);
        if (first && gap_after_first > 0) {
            row->addSpacing(gap_after_first);
        }
        first = false;
    }
    row->addStretch(1);
    return row;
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
    column->addWidget(build_sync_frame());
    column->addWidget(build_roots_frame());
    column->addWidget(build_prompts_frame());
    column->addWidget(build_drives_frame());
    column->addWidget(build_serato_frame());
    column->addWidget(build_startup_frame());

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

    load(records_.settings());
}

QPushButton* SettingsTab::add_button(const QString& text, void (SettingsTab::*action)()) {
    auto* button = new QPushButton(text);
    connect(button, &QPushButton::clicked, this, [this, action] { (this->*action)(); });
    return button;
}

QPushButton* SettingsTab::button(const QString& text) const {
    for (auto* b : findChildren<QPushButton*>()) {
        if (b->text() == text) {
            return b;
        }
    }
    return nullptr;
}

QWidget* SettingsTab::build_sync_frame() {
    auto* box = new QGroupBox("Sync");
    QFormLayout* layout = form_layout(box);
    auto_sync_ = new QCheckBox("Auto-sync when files change");
    layout->addRow(auto_sync_);
    debounce_ = entry(8);
    min_size_ = entry(10);
    auto* min_label = new QLabel("Minimum file size:");
    min_label->setBuddy(min_size_);
    auto* row = line({debounce_, min_label, min_size_, hint("bytes")}, 16);
    layout->addRow("Debounce (seconds):", row);
    merge_sets_ = new QCheckBox("Merge Sets crates on name match");
    layout->addRow(merge_sets_);
    subcrates_ = new QLineEdit;
    subcrates_->setMinimumWidth(chars_wide(subcrates_, 44));
    auto* browse = add_button("Browse", &SettingsTab::browse);
    auto* subcrates_row = new QHBoxLayout;
    subcrates_row->setSpacing(6);
    subcrates_row->addWidget(subcrates_, 1);
    subcrates_row->addWidget(browse);
    layout->addRow("Subcrates folder:", subcrates_row);
    return box;
}

QWidget* SettingsTab::build_roots_frame() {
    auto* box = new QGroupBox("Music folders");
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(4);
    layout->addWidget(
        new QLabel("Folders mirrored into Serato. Each subfolder with music becomes a crate."));
    roots_ = new QListWidget;
    roots_->setSelectionMode(QAbstractItemView::SingleSelection);
    const int row = roots_->fontMetrics().height() + 4;
    roots_->setFixedHeight(4 * row + 2 * roots_->frameWidth() + 4);
    roots_empty_ = hint("No folders added yet. Add at least one to mirror music into Serato.");
    roots_empty_->setParent(roots_->viewport());
    roots_empty_->move(4, 2);
    roots_empty_->adjustSize();
    layout->addWidget(roots_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(add_button("Add folder...", &SettingsTab::add_root));
    buttons->addWidget(add_button("Remove", &SettingsTab::remove_root));
    buttons->addWidget(add_button("Mirror as one crate", &SettingsTab::toggle_root_as_crate));
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addSpacing(2);
    auto* note = hint("'Mirror as one crate' makes each subfolder a %%name crate instead of "
                      "matching existing Audio crates (advanced).");
    note->setWordWrap(true);
    layout->addWidget(note);
    return box;
}

QWidget* SettingsTab::build_prompts_frame() {
    auto* box = new QGroupBox("Prompts");
    QFormLayout* layout = form_layout(box);
    auto_open_ = new QCheckBox("Auto-open window when a decision is needed");
    layout->addRow(auto_open_);
    timeout_ = entry(8);
    collision_ = new QComboBox;
    collision_->setEditable(false);
    collision_->setMinimumContentsLength(14);
    collision_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    auto* collision_label = new QLabel("Collision default:");
    collision_label->setBuddy(collision_);
    layout->addRow("Decision timeout (seconds, 0 = wait):",
                   line({timeout_, collision_label, collision_}, 16));
    return box;
}

QWidget* SettingsTab::build_drives_frame() {
    auto* box = new QGroupBox("Drives");
    QFormLayout* layout = form_layout(box);
    watch_drives_ = new QCheckBox("Watch for new drives");
    layout->addRow(watch_drives_);
    skip_drives_ = entry(16);
    layout->addRow("Skip drives (letters, comma-separated):", line({skip_drives_}));
    return box;
}

QWidget* SettingsTab::build_serato_frame() {
    auto* box = new QGroupBox("Serato");
    QFormLayout* layout = form_layout(box);
    processes_ = entry(40);
    layout->addRow("Process names (comma-separated):", line({processes_}));
    return box;
}

QWidget* SettingsTab::build_startup_frame() {
    auto* box = new QGroupBox("Startup");
    QFormLayout* layout = form_layout(box);
    open_on_startup_ = new QCheckBox("Open window on startup");
    layout->addRow(open_on_startup_);
    return box;
}

// ---- the record and the fields ----

void SettingsTab::load(const Settings& cfg) {
    const SettingsForm f = settings_form(cfg);
    auto_sync_->setChecked(f.auto_sync);
    debounce_->setText(q(f.debounce_seconds));
    min_size_->setText(q(f.min_file_size));
    merge_sets_->setChecked(f.merge_sets_on_name_match);
    subcrates_->setText(q(f.serato_subcrates));
    roots_->clear();
    as_crate_.clear();
    for (const auto& root : f.roots) {
        roots_->addItem(q(root.path));
        as_crate_[root.path] = root.as_crate;
    }
    refresh_roots_empty();
    auto_open_->setChecked(f.auto_open_window);
    timeout_->setText(q(f.decision_timeout_seconds));
    // A stored value outside the two choices is shown, and saved back, as it stands.
    collision_->clear();
    for (const char* choice : COLLISION_CHOICES) {
        collision_->addItem(choice);
    }
    if (collision_->findText(q(f.collision_default), Qt::MatchExactly) < 0) {
        collision_->addItem(q(f.collision_default));
    }
    collision_->setCurrentText(q(f.collision_default));
    watch_drives_->setChecked(f.watch_new_drives);
    skip_drives_->setText(q(f.skip_drives));
    processes_->setText(q(f.serato_processes));
    open_on_startup_->setChecked(f.open_window_on_startup);
}

SettingsForm SettingsTab::form() const {
    SettingsForm f;
    f.auto_sync = auto_sync_->isChecked();
    f.debounce_seconds = debounce_->text().toStdString();
    f.min_file_size = min_size_->text().toStdString();
    f.merge_sets_on_name_match = merge_sets_->isChecked();
    f.serato_subcrates = subcrates_->text().toStdString();
    for (int i = 0; i < roots_->count(); ++i) {
        const std::string path = roots_->item(i)->text().toStdString();
        const auto it = as_crate_.find(path);
        f.roots.push_back(Root{path, it != as_crate_.end() && it->second});
    }
    f.auto_open_window = auto_open_->isChecked();
    f.decision_timeout_seconds = timeout_->text().toStdString();
    f.collision_default = collision_->currentText().toStdString();
    f.watch_new_drives = watch_drives_->isChecked();
    f.skip_drives = skip_drives_->text().toStdString();
    f.serato_processes = processes_->text().toStdString();
    f.open_window_on_startup = open_on_startup_->isChecked();
    return f;
}

// ---- the buttons ----

void SettingsTab::on_save_settings() {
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
    hooks_.set_status("Settings saved");
}

void SettingsTab::reload_settings() {
    Settings cfg;
    try {
        cfg = controller_.reload_config();
    } catch (const std::exception& e) {
        // The file cannot be read: the settings in use and the edits stay as they are.
        hooks_.error("Tolvane", q(std::string("config.json could not be read again: ") + e.what()));
        return;
    }
    load(cfg);
}

QString SettingsTab::choose_folder(const QString& title, const QString& start) {
    return QFileDialog::getExistingDirectory(window(), title, start);
}

void SettingsTab::browse() {
    const QString start = subcrates_->text().isEmpty() ? QDir::currentPath() : subcrates_->text();
    const QString chosen = choose_folder("Choose the Subcrates folder", start);
    if (!chosen.isEmpty()) {
        subcrates_->setText(QDir::toNativeSeparators(chosen));
    }
}

void SettingsTab::add_root() {
    const QString chosen =
        choose_folder("Choose a music folder to mirror", q(platform::home_dir()));
    if (chosen.isEmpty()) {
        return;
    }
    const std::string path = paths::native.normalize(chosen.toStdString());
    const bool saved = records_.read_settings([&](const Settings& cfg) {
        for (const auto& root : tolvane::roots(cfg)) {
            if (root.path == path) {
                return true;
            }
        }
        return false;
    });
    if (saved) {
        return;
    }
    roots_->addItem(q(path));
    as_crate_[path] = false;
    refresh_roots_empty();
}

void SettingsTab::remove_root() {
    const auto selected = roots_->selectedItems();
    if (selected.isEmpty()) {
        return;
    }
    QListWidgetItem* item = selected.first();
    as_crate_.erase(item->text().toStdString());
    delete item;
    refresh_roots_empty();
}

void SettingsTab::toggle_root_as_crate() {
    const auto selected = roots_->selectedItems();
    if (selected.isEmpty()) {
        hooks_.inform("Tolvane", "Select a folder first.");
        return;
    }
    const std::string path = selected.first()->text().toStdString();
    bool& mode = as_crate_[path];
    mode = !mode;
    hooks_.set_status(
        q("Folder " + path + ": " + (mode ? "as one crate" : "matched to Audio crates")));
}

void SettingsTab::refresh_roots_empty() {
    roots_empty_->setVisible(roots_->count() == 0);
}

} // namespace tolvane::ui
