// The Settings tab driven through the window: fields typed into, the real folder chooser
// answered, Save and Revert clicked, and config.json read back.
#include "base/paths.h"
#include "platform/env.h"
#include "support/log_capture.h"
#include "support/setting_values.h"
#include "ui/qt_text.h"
#include "ui/settings_form.h"
#include "ui/settings_tab.h"
#include "ui_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using testing::WindowFixture;
using ui::q;
using json = nlohmann::ordered_json;

// Answers the next folder chooser that opens, the toolkit's own dialog: notes its title and the
// folder it starts at, then picks `answer`, or cancels when that is empty.
class FolderChooser {
public:
    // Build this before the click that opens the chooser. A modal chooser keeps that click from
    // returning until it closes, so only a timer ticking in the dialog's own event loop can answer
    // it. Native dialogs are switched off because a native one is no QFileDialog that look() could
    // drive; the attribute is application-wide and stays set after this object is gone.
    explicit FolderChooser(QString answer) : answer_(std::move(answer)) {
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
        QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
        timer_.start(20);
    }
    // Stays false when no chooser came up, and title and started_at are then empty, so check it
    // before comparing either of them.
    bool opened = false;
    std::string title;
    std::string started_at;

private:
    // Runs every 20 ms until it meets a visible QFileDialog among the top-level widgets. Hidden
    // ones are passed over, so a chooser that is closed but not yet destroyed is not answered
    // again.
    void look() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (dialog == nullptr || !dialog->isVisible()) {
                continue;
            }
            // Stopping the timer limits each object to one chooser, which is why every click that
            // opens one gets a new FolderChooser in its own scope.
            timer_.stop();
            opened = true;
            title = dialog->windowTitle().toStdString();
            // Read before the answer is applied: setDirectory() below moves the dialog away from
            // the folder it started in.
            started_at = dialog->directory().absolutePath().toStdString();
            if (answer_.isEmpty()) {
                dialog->reject();
            } else {
                dialog->setDirectory(answer_);
                // QFileDialog declares accept() protected, while in QDialog it is public. The cast
                // only gets past the access check; the call is virtual and still runs
                // QFileDialog's own version.
                static_cast<QDialog*>(dialog)->accept(); // as its Choose button does
            }
            return;
        }
    }
    QString answer_;
    // The timeout handler captures this. As a member the timer dies with the object, so no tick
    // can reach a chooser that has gone out of scope.
    QTimer timer_;
};

// Gives a path of the scratch tree as the application's own string form, so it can be compared
// directly with widget texts and stored settings.
std::string path_of(const WindowFixture& f, const char* rel) {
    return paths::from_fs(f.app.tree.path(rel));
}

// The raw text instead of the parsed settings, so that even a rewrite with equal values but
// another layout would count as a change.
std::string config_text(const WindowFixture& f) {
    return f.app.tree.read(f.app.app_rel("config.json"));
}

// The assertion leaves only this helper, not the calling test. With a missing button the test is
// marked failed and still runs on to its next line.
void click(QPushButton* button) {
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
}

// Remove and the mode button act on the selected folder, so the row is made both current and
// selected, and any earlier selection is dropped.
void select_row(QListWidget* list, int row) {
    list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
}

TEST(SettingsTab, IsTheThirdTabWithItsFramesAndButtons) {
    WindowFixture f;
    auto& tab = *f.window->settings_tab();
    // Tab indexes start at 0, so the third tab is widget 2.
    EXPECT_EQ(f.window->tabs()->widget(2), &tab);
    std::vector<std::string> frames;
    for (auto* box : tab.findChildren<QGroupBox*>()) {
        frames.push_back(box->title().toStdString());
    }
    // findChildren() returns the frames in the order they were added to their parent, so this
    // comparison fixes their order as well as their titles.
    EXPECT_EQ(frames, (std::vector<std::string>{"Sync", "Music folders", "Prompts", "Drives",
                                                "Serato", "Startup"}));
    for (const char* b : {"Browse", "Add folder...", "Remove", "Mirror as one crate", "Save",
                          "Revert", "Open config file", "Open log"}) {
        ASSERT_NE(tab.button(b), nullptr) << b;
        EXPECT_TRUE(tab.button(b)->isEnabled()) << b;
    }
    EXPECT_FALSE(tab.collision()->isEditable());
}

TEST(SettingsTab, SaveConvertsEachEntryOrNamesTheFirstThatIsNoWholeNumber) {
    // One edit followed by Save. A case fills either key and saved, for an edit that must be
    // stored, or invalid, for one that must be refused; a non-null invalid selects the second path
    // in the loop.
    struct Case {
        const char* name;
        std::function<void(ui::SettingsTab&)> edit;
        const char* key; // what is saved, when the entries are good
        json saved;
        const char* invalid; // else the box's text
    };
    // In "typed" the field already holds 1 and the key 0 lands behind it, hence 10. For lists the
    // text is split at commas, blanks are trimmed, empty parts are dropped and the letter case is
    // kept: "c, D,, e " becomes c, D, e. A text of blanks alone gives an empty array and not an
    // array with one empty name.
    const std::vector<Case> cases = {
        {"blanks around", [](auto& t) { t.debounce()->setText(" 20 "); }, "debounce_seconds", 20,
         nullptr},
        {"negative", [](auto& t) { t.debounce()->setText("-5"); }, "debounce_seconds", -5, nullptr},
        {"typed", [](auto& t) { QTest::keyClicks(t.min_size(), "0"); }, "min_file_size", 10,
         nullptr},
        {"fraction",
         [](auto& t) { t.debounce()->setText("1.5"); },
         nullptr,
         {},
         "Debounce (seconds): \"1.5\" is not a whole number."},
        {"empty",
         [](auto& t) { t.debounce()->clear(); },
         nullptr,
         {},
         "Debounce (seconds) is empty; enter a whole number."},
        {"first bad in order",
         [](auto& t) {
             // Both fields are bad, and the timeout is edited first, yet the box names the minimum
             // file size. What counts is the order of the fields in the form, not the order of
             // editing, and only one error is reported per Save.
             t.timeout()->setText("soon");
             t.min_size()->setText("1 000");
         },
         nullptr,
         {},
         "Minimum file size: \"1 000\" is not a whole number."},
        {"timeout",
         [](auto& t) { t.timeout()->setText("+"); },
         nullptr,
         {},
         "Decision timeout (seconds): \"+\" is not a whole number."},
        {"skip drives", [](auto& t) { t.skip_drives()->setText("c, D,, e "); }, "skip_drives",
         json::array({"c", "D", "e"}), nullptr},
        {"blank processes", [](auto& t) { t.processes()->setText("   "); }, "serato_processes",
         json::array(), nullptr},
        {"processes", [](auto& t) { t.processes()->setText("Serato DJ Pro,My DJ"); },
         "serato_processes", json::array({"Serato DJ Pro", "My DJ"}), nullptr},
        {"subcrates trimmed", [](auto& t) { t.subcrates()->setText("  /dj/Subcrates "); },
         "serato_subcrates", "/dj/Subcrates", nullptr},
        {"check box", [](auto& t) { t.auto_sync()->click(); }, "auto_sync", false, nullptr},
    };
    for (const auto& c : cases) {
        WindowFixture f;
        auto& w = *f.window;
        auto& tab = *w.settings_tab();
        // Taken after the fixture has written its config and before the edit, so a refused Save
        // can be held against exactly what was there.
        const std::string before = config_text(f);
        c.edit(tab);
        click(tab.button("Save"));
        // A refused Save must leave three things alone: the file, the status line, which keeps its
        // start-up text, and the remaining fields, which produce no second box.
        if (c.invalid != nullptr) {
            ASSERT_EQ(w.errors.size(), 1u) << c.name;
            EXPECT_EQ(w.errors[0].first.toStdString(), "Invalid setting") << c.name;
            EXPECT_EQ(w.errors[0].second.toStdString(), c.invalid) << c.name;
            EXPECT_EQ(config_text(f), before) << c.name << ": nothing saved";
            EXPECT_EQ(w.left_status()->text().toStdString(), "Tolvane running") << c.name;
            continue;
        }
        EXPECT_TRUE(w.errors.empty()) << c.name;
        // load_config() shows what reached the disk, and the next check shows what the running
        // program uses. Save has to update both, or a setting would only take effect after a
        // restart.
        EXPECT_EQ(load_config()[c.key], c.saved) << c.name;
        EXPECT_EQ(f.records->settings()[c.key], c.saved) << c.name << ": the record in use too";
        EXPECT_EQ(w.left_status()->text().toStdString(), "Settings saved") << c.name;
    }
}

// Each row of the settings table that the tab shows has its widget, which shows the stored value
// and hands it back to Save.
TEST(SettingsTab, EveryRowOfTheTableIsShownAndCollectedBack) {
    WindowFixture f;
    auto& tab = *f.window->settings_tab();
    // Two real folders, where the fixture's own config has a single root, so the count check
    // further down cannot pass on a list that was never refilled.
    const std::vector<std::string> folders = {paths::from_fs(f.app.tree.mkdir("house")),
                                              paths::from_fs(f.app.tree.mkdir("sets"))};
    const auto rows = page_rows(SettingsPage::settings_tab);
    Settings stored = load_config();
    for (const auto& row : rows) {
        // Every row gets a value other than the one it starts with. A widget that is not wired to
        // its setting would otherwise go unnoticed, because its default would look right.
        stored[row.key] = testing::other_value(row, folders);
    }
    save_config(stored);
    // The values reach the widgets by way of the file and Revert, so this covers the reading
    // direction; collect_settings() below covers the way back.
    click(tab.button("Revert"));
    ASSERT_TRUE(f.window->errors.empty());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        // The row's type decides which accessor finds the widget. Flags and folder lists are
        // sorted out first, then rows with fixed choices; what remains is a text entry.
        if (row.type == SettingType::flag) {
            ASSERT_NE(tab.check_box(row.key), nullptr);
            EXPECT_EQ(tab.check_box(row.key)->isChecked(), stored[row.key].get<bool>());
        } else if (row.type == SettingType::folder_list) {
            EXPECT_EQ(tab.roots()->count(), static_cast<int>(folders.size()));
        } else if (has_choices(row)) {
            ASSERT_NE(tab.choice(row.key), nullptr);
            EXPECT_EQ(tab.choice(row.key)->currentText().toStdString(), stored[row.key]);
        } else {
            ASSERT_NE(tab.entry(row.key), nullptr);
            // Only shows that the entry has left its default text. The exact value is checked
            // below, once the form has been turned back into settings.
            EXPECT_NE(tab.entry(row.key)->text().toStdString(),
                      ui::settings_form(default_config())[row.key]);
        }
    }
    const auto collected = ui::collect_settings(tab.form());
    // The result is a variant that holds something other than Settings when an entry is bad.
    // std::get would throw in that case, so the test stops here first.
    ASSERT_TRUE(std::holds_alternative<Settings>(collected));
    const Settings& record = std::get<Settings>(collected);
    // With the sizes equal and each row's key compared below, the record can hold neither a
    // missing nor an extra setting.
    EXPECT_EQ(record.size(), rows.size());
    for (const auto& row : rows) {
        EXPECT_EQ(record[row.key], stored[row.key]) << row.key;
    }
}

TEST(SettingsTab, SaveMergesIntoTheSettingsAndKeepsWhatTheTabDoesNotEdit) {
    // The fixture takes extra config members as raw JSON text, without the outer braces and
    // without a trailing comma. The three given here have no widget on this tab, so a Save that
    // wrote only the tab's own record would lose them.
    WindowFixture f("  \"snapshot_limit\": 7,\n  \"snapshots_dir\": \"/backups\",\n"
                    "  \"ui\": {\"tab\": 2}");
    testing::LogCapture log;
    auto& tab = *f.window->settings_tab();
    tab.debounce()->setText("30");
    click(tab.button("Save"));
    const Settings stored = load_config();
    EXPECT_EQ(stored["snapshot_limit"], 7);
    EXPECT_EQ(stored["snapshots_dir"], "/backups");
    EXPECT_EQ(stored["ui"]["tab"], 2);
    EXPECT_EQ(stored["debounce_seconds"], 30);
    // Compares the whole record, so the file and the settings in use agree on the untouched keys
    // too, not only on the ones named above.
    EXPECT_EQ(stored, f.records->settings());
    EXPECT_TRUE(log.contains("INFO tolvane: settings saved"));
    // The record Save hands over: every edited key, in the tab's order.
    std::vector<std::string> keys;
    // The record keeps its keys in insertion order, so walking it gives the order in which the tab
    // collects them. snapshot_limit, snapshots_dir and ui are absent from the list below, which is
    // why Save has to merge instead of replace.
    const auto record = std::get<Settings>(ui::collect_settings(tab.form()));
    for (const auto& [key, value] : record.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "auto_sync", "debounce_seconds", "min_file_size",
                        "merge_sets_on_name_match", "serato_subcrates", "roots", "auto_open_window",
                        "decision_timeout_seconds", "collision_default", "watch_new_drives",
                        "skip_drives", "serato_processes", "open_window_on_startup"}));
}

TEST(SettingsTab, ASaveThatCannotWriteSaysSoAndChangesNothing) {
    WindowFixture f;
    auto& w = *f.window;
    auto& tab = *w.settings_tab();
    // config.json cannot be replaced while a folder stands in its place.
    const auto config = f.app.tree.path(f.app.app_rel("config.json"));
    std::filesystem::remove(config);
    // The subfolder makes config.json a folder that is not empty, so neither writing a file over
    // it nor a plain remove can clear the way.
    std::filesystem::create_directories(config / "blocked");
    tab.debounce()->setText("99");
    click(tab.button("Save"));
    ASSERT_EQ(w.errors.size(), 1u);
    EXPECT_EQ(w.errors[0].first.toStdString(), "Tolvane");
    // Only the fixed opening of the message is compared; the rest may differ from one system to
    // another.
    EXPECT_TRUE(w.errors[0].second.startsWith("The settings could not be saved: "))
        << w.errors[0].second.toStdString();
    EXPECT_NE(w.left_status()->text().toStdString(), "Settings saved");
    EXPECT_EQ(f.records->settings()["debounce_seconds"], 15) << "the record in use is unchanged";
    EXPECT_EQ(tab.debounce()->text().toStdString(), "99") << "the edit stays for another try";
}

TEST(SettingsTab, RemovingEveryFolderSavesNoRootsAndShowsTheEmptyLine) {
    WindowFixture f;
    auto& tab = *f.window->settings_tab();
    // Changes the stored settings behind the tab's back. The list goes on showing one folder until
    // Revert fills it again, and then the second one appears.
    f.records->change_settings([&](Settings& cfg) {
        cfg["roots"].push_back({{"path", path_of(f, "more")}, {"as_crate", true}});
    });
    click(tab.button("Revert"));
    ASSERT_EQ(tab.roots()->count(), 2);
    EXPECT_TRUE(tab.roots_empty()->isHidden());
    click(tab.button("Remove"));
    EXPECT_EQ(tab.roots()->count(), 2) << "nothing selected: nothing removed";
    while (tab.roots()->count() > 0) {
        // Selected anew on each round, because Remove does nothing without a selection and the
        // loop would then never end.
        select_row(tab.roots(), 0);
        click(tab.button("Remove"));
    }
    EXPECT_FALSE(tab.roots_empty()->isHidden());
    EXPECT_EQ(tab.roots_empty()->text().toStdString(),
              "No folders added yet. Add at least one to mirror music into Serato.");
    click(tab.button("Save"));
    // An empty array has to be stored. Removing the last folder is a valid state that is saved
    // without a question or a notice.
    EXPECT_EQ(load_config()["roots"], json::array());
    EXPECT_TRUE(f.window->informed.empty());
}

TEST(SettingsTab, AddFolderStartsAtHomeAndIgnoresASavedRoot) {
    WindowFixture f;
    auto& w = *f.window;
    auto& tab = *w.settings_tab();
    const std::string music = path_of(f, "music");
    const std::string fresh = paths::from_fs(f.app.tree.mkdir("sets/New"));
    {
        // The fixture's music folder is already a root, so choosing it again must not add a second
        // row.
        FolderChooser chooser(q(music));
        click(tab.button("Add folder..."));
        ASSERT_TRUE(chooser.opened);
        EXPECT_EQ(chooser.title, "Choose a music folder to mirror");
        // The home folder is passed through QDir as well, so both sides have the same separators
        // and the same absolute form.
        EXPECT_EQ(chooser.started_at, QDir(q(platform::home_dir())).absolutePath().toStdString());
    }
    EXPECT_EQ(tab.roots()->count(), 1) << "a saved root is ignored";
    EXPECT_TRUE(w.informed.empty() && w.errors.empty()) << "and nothing is said";
    {
        FolderChooser chooser("");
        click(tab.button("Add folder..."));
        ASSERT_TRUE(chooser.opened);
    }
    EXPECT_EQ(tab.roots()->count(), 1) << "cancelled";
    {
        FolderChooser chooser(q(fresh));
        click(tab.button("Add folder..."));
        ASSERT_TRUE(chooser.opened);
    }
    ASSERT_EQ(tab.roots()->count(), 2);
    // A new folder goes to the end of the list, in normalized native form, and the same text is
    // what Save stores as its path.
    EXPECT_EQ(tab.roots()->item(1)->text().toStdString(), paths::native.normalize(fresh));
    click(tab.button("Save"));
    // A folder added here starts in the matching mode, so as_crate is stored as false until the
    // mode button is used.
    EXPECT_EQ(load_config()["roots"][1],
              json({{"path", paths::native.normalize(fresh)}, {"as_crate", false}}));
}

TEST(SettingsTab, BrowseStartsAtTheFieldsFolderAndTakesTheChoice) {
    WindowFixture f;
    auto& tab = *f.window->settings_tab();
    const std::string subcrates = path_of(f, "serato/_Serato_/Subcrates");
    const std::string other = paths::from_fs(f.app.tree.mkdir("usb/_Serato_/Subcrates"));
    ASSERT_EQ(tab.subcrates()->text().toStdString(), subcrates);
    {
        // The empty answer cancels. This chooser is opened only to see where it starts and to show
        // that cancelling leaves the field alone.
        FolderChooser chooser("");
        click(tab.button("Browse"));
        ASSERT_TRUE(chooser.opened);
        // The chooser names folders in the toolkit's form, with forward slashes.
        EXPECT_EQ(chooser.started_at,
                  QDir::fromNativeSeparators(QString::fromStdString(subcrates)).toStdString());
    }
    EXPECT_EQ(tab.subcrates()->text().toStdString(), subcrates) << "cancelled: unchanged";
    {
        FolderChooser chooser(q(other));
        click(tab.button("Browse"));
        ASSERT_TRUE(chooser.opened);
    }
    // The toolkit hands back forward slashes, and the field must show the platform's own. On
    // Windows the two differ; elsewhere they are the same text.
    EXPECT_EQ(tab.subcrates()->text(), QDir::toNativeSeparators(q(other)));
    tab.subcrates()->clear();
    {
        FolderChooser chooser("");
        click(tab.button("Browse"));
        ASSERT_TRUE(chooser.opened);
        // With an empty field there is no folder to start in, so the chooser opens in the
        // process's current directory.
        EXPECT_EQ(chooser.started_at, QDir::currentPath().toStdString());
    }
}

TEST(SettingsTab, MirrorAsOneCrateFlipsTheSelectedFoldersMode) {
    WindowFixture f;
    auto& w = *f.window;
    auto& tab = *w.settings_tab();
    const std::string music = path_of(f, "music");
    // Nothing is selected in a fresh window, so the button can only explain itself.
    click(tab.button("Mirror as one crate"));
    ASSERT_EQ(w.informed.size(), 1u);
    EXPECT_EQ(w.informed[0].first.toStdString(), "Tolvane");
    EXPECT_EQ(w.informed[0].second.toStdString(), "Select a folder first.");

    select_row(tab.roots(), 0);
    click(tab.button("Mirror as one crate"));
    EXPECT_EQ(w.left_status()->text().toStdString(), "Folder " + music + ": as one crate");
    EXPECT_EQ(tab.roots()->item(0)->text().toStdString(), music) << "the list shows no mark";
    click(tab.button("Save"));
    EXPECT_EQ(load_config()["roots"][0]["as_crate"], true);
    // The row is not selected again: the selection outlives Save, and a second click flips the
    // mode back. The mode reaches config.json only with Save, which is why each flip is saved
    // before the file is read.
    click(tab.button("Mirror as one crate"));
    EXPECT_EQ(w.left_status()->text().toStdString(),
              "Folder " + music + ": matched to Audio crates");
    click(tab.button("Save"));
    EXPECT_EQ(load_config()["roots"][0]["as_crate"], false);
}

// Never saved here: a drive root as a music folder would have the desktop watch the whole disk.
TEST(SettingsTab, ADriveRootIsRefusedAsOneCrate) {
    WindowFixture f;
    auto& w = *f.window;
    auto& tab = *w.settings_tab();
    const std::string music = path_of(f, "music");
    const std::string top = paths::native.root(music);
    {
        FolderChooser chooser(q(top));
        click(tab.button("Add folder..."));
        ASSERT_TRUE(chooser.opened);
    }
    // The drive root is accepted as a folder. Only the change of mode is refused, so this row must
    // exist before the button is tried on it.
    ASSERT_EQ(tab.roots()->count(), 2);
    select_row(tab.roots(), 1);
    // Taken after the folder was added and before the click, so the later check tells whether the
    // refused click wrote a status of its own.
    const QString status = w.left_status()->text();
    click(tab.button("Mirror as one crate"));
    ASSERT_EQ(w.informed.size(), 1u);
    EXPECT_EQ(w.informed[0].first.toStdString(), "Tolvane");
    EXPECT_EQ(w.informed[0].second.toStdString(),
              "A drive root cannot be mirrored as one crate: that crate would have no name. " +
                  top + " stays an ordinary music folder.");
    EXPECT_EQ(w.left_status()->text(), status);
    // Any other folder still can be.
    select_row(tab.roots(), 0);
    click(tab.button("Mirror as one crate"));
    EXPECT_EQ(w.left_status()->text().toStdString(), "Folder " + music + ": as one crate");
    // Still the one notice from the drive root: the flip of the ordinary folder was reported in
    // the status line alone.
    EXPECT_EQ(w.informed.size(), 1u);
}

TEST(SettingsTab, RevertShowsTheStoredValuesAgainInTheSameThirdTab) {
    WindowFixture f("  \"skip_drives\": [\"C\", \"d\"],\n  \"decision_timeout_seconds\": 45");
    auto& w = *f.window;
    auto* tab = w.settings_tab();
    tab->debounce()->setText("1");
    tab->skip_drives()->setText("Z");
    // An entry that Save would refuse. Revert must throw it away without checking it.
    tab->timeout()->setText("x");
    tab->watch_drives()->click();
    // Makes sure the click really switched the box on; without that, finding it off after Revert
    // would prove nothing.
    ASSERT_TRUE(tab->watch_drives()->isChecked());
    tab->collision()->setCurrentText("ask");
    select_row(tab->roots(), 0);
    // Two pending edits to the same folder: its mode is flipped and then its row is removed.
    // Revert has to undo both, though only the row can be seen in the list.
    click(tab->button("Mirror as one crate"));
    click(tab->button("Remove"));
    // Meanwhile config.json was changed by hand: Revert reads it again.
    Settings stored = load_config();
    stored["serato_processes"] = json::array({"Serato DJ Pro", "Other DJ"});
    save_config(stored);

    click(tab->button("Revert"));
    EXPECT_EQ(w.tabs()->count(), 4);
    EXPECT_EQ(w.tabs()->tabText(2).toStdString(), "Settings");
    // The same widget as before. Revert refills the tab in place, so pointers to it stay valid and
    // the tab keeps its position.
    EXPECT_EQ(w.tabs()->widget(2), tab);
    EXPECT_EQ(tab->debounce()->text().toStdString(), "15");
    EXPECT_EQ(tab->min_size()->text().toStdString(), "1");
    EXPECT_EQ(tab->skip_drives()->text().toStdString(), "C, d");
    EXPECT_EQ(tab->timeout()->text().toStdString(), "45");
    EXPECT_EQ(tab->processes()->text().toStdString(), "Serato DJ Pro, Other DJ");
    EXPECT_FALSE(tab->watch_drives()->isChecked());
    EXPECT_EQ(tab->collision()->currentText().toStdString(), "keep_larger");
    ASSERT_EQ(tab->roots()->count(), 1);
    EXPECT_TRUE(tab->roots_empty()->isHidden());
    EXPECT_EQ(f.records->settings()["serato_processes"], stored["serato_processes"])
        << "the reloaded record is the one in use";
    // The folder's mode came back too: saving now keeps it as stored.
    click(tab->button("Save"));
    // Had Revert brought back the row and kept the flipped mode, this Save would have stored true.
    EXPECT_EQ(load_config()["roots"][0]["as_crate"], false);
    EXPECT_TRUE(w.errors.empty());
}

TEST(SettingsTab, RevertWithAnUnreadableConfigKeepsTheEdits) {
    WindowFixture f;
    auto& w = *f.window;
    auto& tab = *w.settings_tab();
    tab.debounce()->setText("42");
    f.app.tree.write(f.app.app_rel("config.json"), "{ not json");
    click(tab.button("Revert"));
    // One box and no refill: the fields, the settings in use and the broken file all stay as they
    // were, so the typed text can still be saved later.
    ASSERT_EQ(w.errors.size(), 1u);
    EXPECT_EQ(w.errors[0].first.toStdString(), "Tolvane");
    EXPECT_TRUE(w.errors[0].second.startsWith("config.json could not be read again: "))
        << w.errors[0].second.toStdString();
    EXPECT_EQ(tab.debounce()->text().toStdString(), "42");
    EXPECT_EQ(f.records->settings()["debounce_seconds"], 15);
    EXPECT_EQ(f.app.tree.read(f.app.app_rel("config.json")), "{ not json") << "left as it is";
}

TEST(SettingsTab, ACollisionDefaultOutsideTheTwoChoicesIsShownAndSavedBack) {
    WindowFixture f(R"(  "collision_default": "keep_smaller")");
    auto& tab = *f.window->settings_tab();
    // The stored value is not one of the choices offered, yet it is shown as the current one.
    // Falling back to the first choice would make the next Save change a setting nobody touched.
    EXPECT_EQ(tab.collision()->currentText().toStdString(), "keep_smaller");
    click(tab.button("Save"));
    EXPECT_EQ(load_config()["collision_default"], "keep_smaller");
    // findText() gives -1 for a missing text, which would clear the combo box, so this also relies
    // on "ask" still being offered beside the foreign value.
    tab.collision()->setCurrentIndex(tab.collision()->findText("ask"));
    click(tab.button("Save"));
    EXPECT_EQ(load_config()["collision_default"], "ask");
}

TEST(SettingsTab, OpenConfigFileAndOpenLogOpenThoseFiles) {
    WindowFixture f;
    auto& tab = *f.window->settings_tab();
    click(tab.button("Open config file"));
    click(tab.button("Open log"));
    // The fixture's list of opened files is guarded by this mutex; hold it for the whole
    // comparison.
    std::lock_guard lock(f.opened_mutex);
    // The order is that of the clicks, config file first and log second.
    EXPECT_EQ(f.opened, (std::vector<std::string>{config_path(), log_path()}));
}

} // namespace
} // namespace tolvane
