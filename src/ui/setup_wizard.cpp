/*
 * Runs the first-run setup dialog as five pages numbered 0 to 4, of which one exists at a time.
 * The user's answers live in the wizard's members, not in the widgets: each page is built from
 * those members, and its signals write changes back, so a page can be thrown away on every step.
 * next() checks the answers before moving on, back() moves without checks, and show_step() swaps
 * the page and adjusts the buttons. finish() turns the answers into settings, saves them and only
 * then sets the result that run_setup_wizard() reads once the dialog has closed.
 */
#include "ui/setup_wizard.h"

#include "appdata/config.h"
#include "appdata/logging.h"
#include "engine/serato.h"
#include "platform/env.h"
#include "ui/music_folder_list.h"
#include "ui/qt_text.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <utility>

namespace tolvane::ui {

namespace {

// Widest a wrapped text may grow, in pixels; a wider window leaves the rest of the line empty.
constexpr int TEXT_WIDTH = 640;
constexpr const char* HINT_GREY = "#555555";
constexpr const char* ERROR_RED = "#b22222";

// The wizard keeps its answers as UTF-8 std::string, so text coming back from a widget or a
// chooser passes through here first.
std::string utf8(const QString& s) {
    return s.toUtf8().toStdString();
}

// A path shown on a button: "&" would otherwise mark a shortcut letter and vanish.
QString button_text(const std::string& s) {
    return q(s).replace('&', "&&");
}

QLabel* plain_label(const QString& text) {
    auto* label = new QLabel(text);
    // Folder names are shown as typed, never read as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* title_label(const QString& text) {
    QLabel* label = plain_label(text);
    QFont font = label->font();
    font.setPointSize(12);
    font.setBold(true);
    label->setFont(font);
    return label;
}

// A wrapped paragraph. Without a colour the label keeps the style's own text colour, since no
// style sheet is set at all.
QLabel* text_label(const QString& text, const char* colour = nullptr) {
    QLabel* label = plain_label(text);
    label->setWordWrap(true);
    label->setMaximumWidth(TEXT_WIDTH);
    if (colour != nullptr) {
        label->setStyleSheet(QString("color: %1;").arg(colour));
    }
    return label;
}

// Adds `widget` with the given gaps above and below it.
void stack(QVBoxLayout* column, QWidget* widget, int above, int below) {
    // show_step() sets the column's own spacing to 0, so the gaps given here are the whole
    // distance between two widgets. A gap of 0 adds no item to the layout.
    if (above > 0) {
        column->addSpacing(above);
    }
    // Wrapping text takes the page's width, so its height follows its lines; anything else
    // keeps its own width at the left.
    const auto* label = qobject_cast<QLabel*>(widget);
    if (label != nullptr && label->wordWrap()) {
        column->addWidget(widget);
    } else {
        column->addWidget(widget, 0, Qt::AlignLeft);
    }
    if (below > 0) {
        column->addSpacing(below);
    }
}

// A field `chars` characters wide in its own font.
int field_width(const QWidget* field, int chars) {
    // Measured with the digit 0 as the typical character, plus 12 pixels. With a font whose digits
    // are 7 pixels wide, 6 characters give 6 * 7 + 12 = 54 pixels.
    return field->fontMetrics().horizontalAdvance(QString(chars, QChar('0'))) + 12;
}

// Qt reports a cancelled chooser as an empty string; it becomes nullopt here, so callers can tell
// a cancel from a folder without looking at the text.
std::optional<QString> choose_with_dialog(QWidget* owner, const QString& title,
                                          const QString& start) {
    const QString chosen = QFileDialog::getExistingDirectory(owner, title, start);
    if (chosen.isEmpty()) {
        return std::nullopt;
    }
    return chosen;
}

void warn_with_box(QWidget* owner, const QString& title, const QString& text) {
    QMessageBox::warning(owner, title, text);
}

void inform_with_box(QWidget* owner, const QString& title, const QString& text) {
    QMessageBox::information(owner, title, text);
}

} // namespace

// Leaves the dialog built but hidden. An empty candidate list is still a given list and starts no
// search; only nullopt does.
SetupWizard::SetupWizard(std::optional<std::vector<std::string>> candidates, Services services)
    : services_(std::move(services)), advanced_vars_(default_option_inputs()) {
    // Calling an empty std::function throws, so the gaps are filled once here and the rest of the
    // wizard calls the services without checking them.
    if (!services_.choose_folder) {
        services_.choose_folder = choose_with_dialog;
    }
    if (!services_.warn) {
        services_.warn = warn_with_box;
    }
    if (!services_.inform) {
        services_.inform = inform_with_box;
    }
    candidates_ = candidates ? std::move(*candidates) : detect_serato_roots();

    setWindowTitle(SETUP_TITLE);
    // 720 x 540 with a minimum of 640 x 480, each made smaller where the screen leaves less room
    // (1280 x 720 at 150 % scaling leaves 853 x 480 less the task bar): the pages then scroll,
    // and the buttons stay in view below them.
    const QRect room = screen()->availableGeometry();
    // The window has no frame yet, so the title bar's height is asked of the style instead of
    // being measured.
    const int title_bar = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    // With 853 x 440 available and a 30 pixel title bar this gives 837 x 394: the minimum size
    // becomes 640 x 394 and the starting size 720 x 394.
    const QSize fits(room.width() - 2 * SETUP_FRAME_EDGE,
                     room.height() - title_bar - 2 * SETUP_FRAME_EDGE);
    setMinimumSize(QSize(SETUP_MIN_WIDTH, SETUP_MIN_HEIGHT).boundedTo(fits));
    resize(QSize(SETUP_WIDTH, SETUP_HEIGHT).boundedTo(fits));
    setSizeGripEnabled(true);

    auto* frame = new QVBoxLayout(this);
    auto* scroll = new QScrollArea;
    // Lets the page grow with the window; scroll bars appear only when the page needs more room
    // than the window has.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* pages = new QWidget;
    content_ = new QVBoxLayout(pages);
    content_->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(pages);
    frame->addWidget(scroll, 1);
    frame->addSpacing(12);

    auto* nav = new QHBoxLayout;
    back_ = new QPushButton("Back");
    cancel_ = new QPushButton("Cancel");
    next_ = new QPushButton("Next");
    next_->setDefault(true);
    nav->addWidget(back_);
    nav->addStretch(1);
    nav->addWidget(cancel_);
    nav->addWidget(next_);
    frame->addLayout(nav);
    connect(back_, &QPushButton::clicked, this, [this] { back(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { cancel(); });
    // One button serves as both Next and Start. The step is read at the click, so the connection
    // stays the same when show_step() changes the text.
    connect(next_, &QPushButton::clicked, this, [this] {
        if (step_ == 4) {
            finish();
        } else {
            next();
        }
    });
    // Has to come last: show_step() uses content_, back_ and next_, which are null until the lines
    // above have run.
    show_step(0);
}

// Replaces the current page with a newly built one, also when the step stays the same, which is
// how browse() refreshes the library page. It checks none of the answers; that is left to next()
// and finish(). Callers pass 0 to 4.
void SetupWizard::show_step(int step) {
    step_ = step;
    if (page_ != nullptr) {
        // The page may be the sender of the signal being handled (Browse rebuilds its own page):
        // it goes once the handler has returned.
        content_->removeWidget(page_);
        // The old page lives on until the event loop deletes it, so it is hidden at once and
        // cannot show beside the new one.
        page_->hide();
        page_->deleteLater();
        // Both widgets belong to the old page. Clearing the pointers makes the folder methods and
        // the status hook do nothing on the other steps instead of reaching into a deleted widget.
        folder_list_ = nullptr;
        folder_status_ = nullptr;
    }
    page_ = new QWidget;
    auto* column = new QVBoxLayout(page_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    switch (step) {
    case 0:
        build_mode_page(column);
        break;
    case 1:
        build_library_page(column);
        break;
    case 2:
        build_folders_page(column);
        break;
    case 3:
        build_options_page(column);
        break;
    default:
        build_summary_page(column);
        break;
    }
    content_->addWidget(page_);
    back_->setEnabled(step > 0);
    next_->setText(step == 4 ? "Start" : "Next");
    next_->setEnabled(true);
}

// The button group is a child of the page and goes away with it, as do the radio buttons.
void SetupWizard::build_mode_page(QVBoxLayout* column) {
    stack(column, title_label("How would you like to set up Tolvane?"), 0, 12);
    auto* group = new QButtonGroup(page_);
    const std::pair<const char*, const char*> modes[] = {
        {"simple", "Simple"},
        {"advanced", "Advanced"},
    };
    for (const auto& [value, label] : modes) {
        auto* radio = new QRadioButton(label);
        group->addButton(radio);
        // Set before the signal is connected, so showing the stored mode does not count as a
        // choice by the user.
        radio->setChecked(mode_var_ == value);
        // A change of choice emits toggled twice, once for the button that clears and once for the
        // one that is set; only the second may write the mode. The value is captured as a string
        // of its own because the handler outlives the loop.
        connect(radio, &QRadioButton::toggled, this, [this, value = std::string(value)](bool on) {
            if (on) {
                mode_var_ = value;
            }
        });
        stack(column, radio, 0, 2);
        QLabel* text = text_label(
            value == std::string("simple") ? MODE_TEXT_SIMPLE : MODE_TEXT_ADVANCED, HINT_GREY);
        text->setContentsMargins(24, 0, 0, 0);
        stack(column, text, 0, 10);
    }
    column->addStretch(1);
}

// Offers the candidates as radio buttons and anything else through Browse. Both ways end in
// serato_var_, the one value that next() and finish() check.
void SetupWizard::build_library_page(QVBoxLayout* column) {
    stack(column, title_label("Serato library"), 0, 4);
    // One line that says what is true: found libraries to pick from, the one browsed for, or
    // none yet (in red until Browse picks one).
    if (!candidates_.empty()) {
        stack(column,
              text_label("Tolvane found these Serato libraries on this PC. Pick one, or browse "
                         "for it manually."),
              0, 10);
    } else if (serato_var_.empty()) {
        stack(column,
              text_label("No Serato library found - use Browse to locate your _Serato_ folder.",
                         ERROR_RED),
              0, 6);
    }
    // Preselects the first candidate, so Next works without a click. It runs before the buttons
    // are made so that the first one is drawn checked, and it leaves an earlier choice alone when
    // the user comes back to this page.
    if (!candidates_.empty() && serato_var_.empty()) {
        serato_var_ = candidates_.front();
    }
    auto* group = new QButtonGroup(page_);
    for (const auto& candidate : candidates_) {
        auto* radio = new QRadioButton(button_text(candidate));
        group->addButton(radio);
        // A browsed folder that is not a candidate leaves every button clear.
        radio->setChecked(candidate == serato_var_);
        connect(radio, &QRadioButton::toggled, this, [this, candidate](bool on) {
            if (on) {
                serato_var_ = candidate;
            }
        });
        stack(column, radio, 0, 2);
    }
    auto* browse_button = new QPushButton("Browse...");
    // Push buttons in a dialog take over Enter while they have the focus; turning that off keeps
    // Enter on Next.
    browse_button->setAutoDefault(false);
    connect(browse_button, &QPushButton::clicked, this, [this] { browse(); });
    stack(column, browse_button, 8, 0);
    if (!serato_var_.empty() &&
        std::find(candidates_.begin(), candidates_.end(), serato_var_) == candidates_.end()) {
        // The browsed library, which no button shows.
        stack(column, text_label("Chosen: " + q(serato_var_), HINT_GREY), 8, 0);
    }
    column->addStretch(1);
}

// The list widget edits its own copy of the folders. Each change is copied back to folders_, which
// is what survives when the page is replaced and what the summary and finish() use.
void SetupWizard::build_folders_page(QVBoxLayout* column) {
    stack(column, title_label("Music folders"), 0, 4);
    stack(column,
          text_label("Choose the folder(s) Tolvane should mirror into Serato. Each subfolder with "
                     "music becomes a crate, and new music is synced automatically."),
          0, 10);
    // The Settings tab's list, with its buttons and texts; what a toggle did is said below it.
    MusicFolderHooks hooks;
    // The list's hook knows no optional, so a cancelled chooser is passed on as an empty string.
    hooks.choose_folder = [this](const QString& title, const QString& start) {
        const auto chosen = services_.choose_folder(this, title, start);
        next_->setFocus(); // after the chooser, Enter goes on
        return chosen.value_or(QString());
    };
    hooks.inform = [this](const QString& title, const QString& text) {
        services_.inform(this, title, text);
    };
    // The label is created after the list, so the pointer is still null while the list is being
    // filled; a text sent that early is dropped.
    hooks.set_status = [this](const QString& text) {
        if (folder_status_ != nullptr) {
            folder_status_->setText(text);
        }
    };
    // Compares the path exactly as it is stored, with no change of case or separators.
    hooks.known = [this](const std::string& path) {
        return std::any_of(folders_.begin(), folders_.end(),
                           [&](const Root& root) { return root.path == path; });
    };
    folder_list_ = new MusicFolderList(std::move(hooks), 10, true);
    folder_list_->set_folders(folders_);
    // Connected after set_folders(), so filling the list cannot write back into folders_.
    connect(folder_list_, &MusicFolderList::changed, this,
            [this] { folders_ = folder_list_->folders(); });
    column->addWidget(folder_list_, 1);
    folder_status_ = text_label("", HINT_GREY);
    stack(column, folder_status_, 4, 0);
}

// Builds one grid row per entry of OPTION_ROWS: a flag becomes a check box across all four
// columns, any other setting a caption in column 0 and a field in column 1.
void SetupWizard::build_options_page(QVBoxLayout* column) {
    stack(column, title_label("Options"), 0, 12);
    // Every visit starts from the defaults; what is changed here stays for Start.
    advanced_vars_ = default_option_inputs();
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(6);
    int row = 0;
    for (const auto& option : OPTION_ROWS) {
        const std::string key = option.key;
        const QString caption = page_label(option, SettingsPage::options_step);
        const int width = page_width(option, SettingsPage::options_step);
        // The stored type has to match the row: a flag holds a bool, every other row a string,
        // numbers included. They stay text until finish() has options_from_inputs() read them.
        const auto& value = advanced_vars_[key];
        if (option.type == SettingType::flag) {
            auto* box = new QCheckBox(caption);
            box->setObjectName(q(key));
            box->setChecked(value.get<bool>());
            // The key is captured by value because the loop's variable is gone by the time the
            // user clicks.
            connect(box, &QCheckBox::toggled, this,
                    [this, key](bool on) { advanced_vars_[key] = on; });
            grid->addWidget(box, row, 0, 1, 4, Qt::AlignLeft);
            ++row;
            continue;
        }
        auto* label = new QLabel(caption);
        grid->addWidget(label, row, 0, Qt::AlignRight | Qt::AlignVCenter);
        QWidget* field = nullptr;
        if (has_choices(option)) {
            auto* combo = new QComboBox;
            for (const auto& choice : page_choices(option, SettingsPage::options_step)) {
                combo->addItem(q(choice));
            }
            // Chosen before the signal is connected, so filling the box and picking the default
            // write nothing to advanced_vars_.
            combo->setCurrentText(q(value.get<std::string>()));
            combo->setMinimumContentsLength(width);
            // Sizes the box by the row's own width instead of by its longest choice.
            combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
            connect(combo, &QComboBox::currentTextChanged, this,
                    [this, key](const QString& text) { advanced_vars_[key] = utf8(text); });
            field = combo;
        } else {
            auto* edit = new QLineEdit(q(value.get<std::string>()));
            edit->setFixedWidth(field_width(edit, width));
            connect(edit, &QLineEdit::textChanged, this,
                    [this, key](const QString& text) { advanced_vars_[key] = utf8(text); });
            field = edit;
        }
        // The setting's key doubles as the object name, so a field can be found from the page by
        // its key.
        field->setObjectName(q(key));
        label->setBuddy(field);
        grid->addWidget(field, row, 1, Qt::AlignLeft);
        ++row;
    }
    // Column 2 is a fixed gap and column 3 takes all spare width, which keeps captions and fields
    // together at the left.
    grid->setColumnMinimumWidth(2, 24);
    grid->setColumnStretch(3, 1);
    // Simple mode saves the defaults: the step shows them without taking edits it would drop.
    auto* fields = new QWidget;
    grid->setContentsMargins(0, 0, 0, 0);
    fields->setLayout(grid);
    const bool editable = mode_var_ == "advanced";
    // Disabling the container disables every field in it. finish() also ignores advanced_vars_ in
    // Simple mode, so the two have to agree on which mode counts as editable.
    fields->setEnabled(editable);
    column->addWidget(fields);
    if (!editable) {
        stack(column, text_label(SIMPLE_MODE_OPTIONS_NOTE, HINT_GREY), 12, 0);
    }
    column->addStretch(1);
}

// Only shows the answers as they stand in the members; anything to correct is reached with Back.
// Paths go through plain labels and are not wrapped.
void SetupWizard::build_summary_page(QVBoxLayout* column) {
    stack(column, title_label("Ready to start"), 0, 12);
    stack(column, plain_label(QString("Mode: ") + (mode_var_ == "simple" ? "Simple" : "Advanced")),
          0, 4);
    stack(column, plain_label("Serato Subcrates: " + q(serato_var_)), 0, 4);
    stack(column, plain_label("Music folders:"), 0, 2);
    for (const auto& folder : folders_) {
        stack(column,
              plain_label("  - " + q(folder.path) + (folder.as_crate ? " (as one crate)" : "")), 0,
              0);
    }
    // One empty line of text in the page's font, on top of the 6 pixels above the closing note.
    column->addSpacing(page_->fontMetrics().lineSpacing());
    stack(column,
          text_label("Tolvane will start watching and mirror these folders into Serato. You can "
                     "change anything later in Settings.",
                     HINT_GREY),
          6, 0);
    column->addStretch(1);
}

void SetupWizard::warn(const QString& text) {
    services_.warn(this, "Tolvane", text);
}

// Steps 1 and 2 hold the user until there is a library and at least one folder. The other steps
// have nothing to check here: bad option values are reported by finish(). On step 4 it does
// nothing.
void SetupWizard::next() {
    if (step_ == 1 && serato_var_.empty()) {
        warn("Choose your Serato library folder first.");
        return;
    }
    if (step_ == 2 && folders_.empty()) {
        warn("Add at least one music folder.");
        return;
    }
    if (step_ < 4) {
        show_step(step_ + 1);
    }
}

void SetupWizard::back() {
    if (step_ > 0) {
        show_step(step_ - 1);
    }
}

// Each failure warns and returns with the dialog still open and the answers kept, so the user can
// correct them and press Start again.
void SetupWizard::finish() {
    // Asked again although next() has checked both, because show_step() is public and can reach
    // the summary without passing through next().
    if (serato_var_.empty() || folders_.empty()) {
        warn("Serato library and at least one music folder are required.");
        return;
    }
    // Stays empty in Simple mode, which tells setup_config_from_inputs() that there are no edited
    // options.
    std::optional<Settings> options;
    if (mode_var_ == "advanced") {
        try {
            options = options_from_inputs(advanced_vars_);
        } catch (const InvalidOption& e) {
            warn(q(e.what()));
            return;
        }
    }
    const Settings fragment = setup_config_from_inputs(mode_var_, serato_var_, folders_, options);
    try {
        // What is saved is the fragment merged into full settings, while result_ keeps the
        // fragment alone.
        save_config(settings_with_fragment(fragment));
    } catch (const std::exception& e) {
        // Logged before the box opens, and inside the handler, where current_exception() still
        // refers to this failure.
        logging::log_exception(logging::get("tolvane"), "setup could not save the settings",
                               std::current_exception());
        warn("The settings could not be saved: " + q(e.what()));
        return;
    }
    // Set only after the save has succeeded: a result therefore means that the settings were
    // written, which run_setup_wizard() relies on.
    result_ = fragment;
    accept();
}

// Calls done() directly, because reject() is overridden to come here and calling it would recurse
// without end.
void SetupWizard::cancel() {
    done(QDialog::Rejected);
}

void SetupWizard::reject() {
    cancel();
}

// Opens the chooser at the library chosen so far, or in the home folder when there is none. A
// cancel changes nothing.
void SetupWizard::browse() {
    const QString start = q(serato_var_.empty() ? platform::home_dir() : serato_var_);
    const auto chosen =
        services_.choose_folder(this, "Choose your Serato _Serato_ folder (or Subcrates)", start);
    if (!chosen) {
        return;
    }
    // The user may pick either folder named in the title, so the selection is converted before it
    // is stored.
    serato_var_ = subcrates_from_selection(utf8(*chosen));
    // Rebuilds the page so that the radio buttons and the "Chosen:" line follow the new value. On
    // any other step, where a direct call can also arrive, only the value changes.
    if (step_ == 1) {
        show_step(1);
    }
    // Enter then goes on, not back.
    next_->setFocus();
}

// Gives the paths alone; whether a folder is mirrored as one crate is left out.
std::vector<std::string> SetupWizard::folders() const {
    std::vector<std::string> paths;
    for (const auto& folder : folders_) {
        paths.push_back(folder.path);
    }
    return paths;
}

// Null on every step but the folders step, as the list exists only while its page does.
QListWidget* SetupWizard::folder_list() const {
    return folder_list_ != nullptr ? folder_list_->list() : nullptr;
}

void SetupWizard::add_folder() {
    if (folder_list_ != nullptr) {
        folder_list_->add_folder();
    }
}

void SetupWizard::remove_folder() {
    if (folder_list_ != nullptr) {
        folder_list_->remove_folder();
    }
}

void SetupWizard::toggle_as_crate() {
    if (folder_list_ != nullptr) {
        folder_list_->toggle_as_crate();
    }
}

// Passing nullopt makes the wizard search for libraries itself. It is shown before exec() so that
// raise() and activateWindow() act on a visible window; exec() then blocks until the dialog
// closes, and the result is read before the wizard is destroyed.
bool run_setup_wizard(SetupWizard::Services services) {
    SetupWizard wizard(std::nullopt, std::move(services));
    wizard.show();
    wizard.raise();
    wizard.activateWindow();
    wizard.exec();
    return wizard.result().has_value();
}

} // namespace tolvane::ui
