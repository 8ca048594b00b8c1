#pragma once
// The first-run setup: five steps (mode, Serato library, music folders, options, summary) in a
// window of its own, before anything else of the desktop exists. Start writes a complete
// config.json; Cancel and the close button write nothing.
#include "app/setup_inputs.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class QLabel;
class QListWidget;
class QPushButton;
class QVBoxLayout;

namespace tolvane::ui {

class MusicFolderList;

inline constexpr const char* SETUP_TITLE = "Tolvane setup";
inline constexpr int SETUP_WIDTH = 720;
inline constexpr int SETUP_HEIGHT = 540;
inline constexpr int SETUP_MIN_WIDTH = 640;
inline constexpr int SETUP_MIN_HEIGHT = 480;
// Room left around the wizard for the window's frame, in pixels, on each side.
inline constexpr int SETUP_FRAME_EDGE = 8;

// The description under each mode.
inline constexpr const char* MODE_TEXT_SIMPLE =
    "Simple - recommended. Tolvane finds your Serato library and mirrors your music folders "
    "with sensible defaults and no prompts.";
inline constexpr const char* MODE_TEXT_ADVANCED =
    "Advanced - full control over sync behaviour, prompts and options.";
// Under the options step's fields in Simple mode, which saves the defaults.
inline constexpr const char* SIMPLE_MODE_OPTIONS_NOTE =
    "Simple mode uses these defaults. Choose Advanced on the first step to change them.";

class SetupWizard : public QDialog {
    Q_OBJECT
public:
    // Asks for a folder (owner, title, folder to start in); nothing when the user cancels.
    using ChooseFolder = std::function<std::optional<QString>(QWidget* owner, const QString& title,
                                                              const QString& start)>;
    // A warning box (owner, title, text).
    using Warn = std::function<void(QWidget* owner, const QString& title, const QString& text)>;
    // What the wizard asks the user through; an empty one is the real dialog.
    struct Services {
        ChooseFolder choose_folder;
        Warn warn;
        Warn inform; // an information box
    };

    // `candidates`: the Subcrates folders to offer; without them the machine is searched once.
    // Built hidden, on step 0.
    explicit SetupWizard(std::optional<std::vector<std::string>> candidates = std::nullopt,
                         Services services = {});

    void show_step(int step);
    void next();
    void back();
    // Start: saves the settings and closes with a result, or tells the user why not.
    void finish();
    // Cancel and the close button: closes without a result, writing nothing.
    void cancel();
    void browse();
    // The folders step's buttons (on that step only).
    void add_folder();
    void remove_folder();
    void toggle_as_crate();

    // The fragment Start made; absent until Start succeeds.
    const std::optional<Settings>& result() const { return result_; }
    int step() const { return step_; }
    const std::string& mode() const { return mode_var_; }
    const std::string& serato() const { return serato_var_; }
    const std::vector<std::string>& candidates() const { return candidates_; }
    // The music folders chosen, in order.
    std::vector<std::string> folders() const;
    QPushButton* back_button() const { return back_; }
    QPushButton* next_button() const { return next_; }
    QPushButton* cancel_button() const { return cancel_; }
    // The page on screen.
    QWidget* page() const { return page_; }
    QListWidget* folder_list() const;
    // What the folders step last said of a folder's mode; nothing on the other steps.
    QLabel* folder_status() const { return folder_status_; }

protected:
    // Escape, and through it the close button.
    void reject() override;

private:
    void build_mode_page(QVBoxLayout* column);
    void build_library_page(QVBoxLayout* column);
    void build_folders_page(QVBoxLayout* column);
    void build_options_page(QVBoxLayout* column);
    void build_summary_page(QVBoxLayout* column);
    void warn(const QString& text);

    Services services_;
    std::optional<Settings> result_;
    std::string mode_var_ = "simple";
    std::string serato_var_;
    std::vector<std::string> candidates_;
    std::vector<Root> folders_;
    OptionInputs advanced_vars_;
    int step_ = 0;

    QVBoxLayout* content_ = nullptr;
    QWidget* page_ = nullptr;
    MusicFolderList* folder_list_ = nullptr;
    QLabel* folder_status_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// Shows the wizard and waits until it closes; true when Start saved the settings.
bool run_setup_wizard(SetupWizard::Services services = {});

} // namespace tolvane::ui
