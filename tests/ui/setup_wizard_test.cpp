// The setup wizard driven through its buttons, with the folder chooser and the warning boxes
// answered by the test.
#include "base/paths.h"
#include "support/app_env.h"
#include "support/setting_values.h"
#include "ui/setup_wizard.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvane {
namespace {

using json = nlohmann::ordered_json;
using testing::AppFixture;
using ui::SetupWizard;

// gtest compares and prints std::string directly, so texts are converted here once; the result is
// UTF-8.
std::string s(const QString& text) {
    return text.toStdString();
}

// A wizard over a scratch application folder and home folder, its chooser answered from a queue
// and its warnings recorded.
class WizardHarness {
public:
    // Candidates are the Serato libraries the wizard is told were detected; an empty list stands
    // for a PC without one. The member order matters here: the scratch folders and the redirected
    // home must exist before the wizard is built, or it would look at the real ones.
    explicit WizardHarness(std::vector<std::string> candidates = {})
        : home_env_(paths::from_fs(app.tree.path("appdata")),
                    paths::from_fs(app.tree.mkdir("home"))),
          wizard(std::move(candidates), services()) {
        // Shown at once, because the tests click real buttons and several of them take the window
        // disappearing as the sign that the wizard has ended.
        wizard.show();
    }

    // The three callbacks are, in order, the folder chooser, the warning box and the notice box.
    // They capture this, so the harness must stay where it was built for as long as the wizard
    // lives.
    SetupWizard::Services services() {
        return {[this](QWidget*, const QString& title, const QString& start) {
                    // Recorded even when the answer is a cancel, so a test can check where a
                    // chooser would have started without choosing anything.
                    chooser_calls.emplace_back(s(title), s(start));
                    std::optional<QString> answer;
                    // An empty queue answers with nullopt, which the wizard takes as a cancelled
                    // chooser. A test that wants a cancel simply queues nothing.
                    if (!answers.empty()) {
                        answer = answers.front();
                        answers.pop_front();
                    }
                    return answer;
                },
                [this](QWidget*, const QString& title, const QString& text) {
                    warnings.emplace_back(s(title), s(text));
                },
                [this](QWidget*, const QString& title, const QString& text) {
                    informed.emplace_back(s(title), s(text));
                }};
    }

    // A click, and the new page laid out as it would be before the user's next click.
    void press(QWidget* w) {
        QTest::mouseClick(w, Qt::LeftButton);
        QApplication::processEvents();
    }
    void next() { press(wizard.next_button()); }
    void back() { press(wizard.back_button()); }
    // Looks only in the page now shown, so a button with the same text on another step is not
    // pressed by mistake. The text must match exactly; without a match the result is null.
    QPushButton* page_button(const QString& text) const {
        for (auto* b : wizard.page()->findChildren<QPushButton*>()) {
            if (b->text() == text) {
                return b;
            }
        }
        return nullptr;
    }
    // As a failed assertion here ends only this helper, the calling test goes on with the failure
    // already recorded.
    void click(const QString& text) {
        QPushButton* b = page_button(text);
        ASSERT_NE(b, nullptr) << s(text);
        press(b);
    }
    // The answer has to be queued before the click, since the chooser is called from inside it. An
    // answer that is not used up would go to the next chooser instead.
    void add_folder(const std::string& folder) {
        answers.push_back(QString::fromStdString(folder));
        click("Add folder...");
    }
    std::vector<std::string> labels() const {
        std::vector<std::string> out;
        for (auto* l : wizard.page()->findChildren<QLabel*>()) {
            out.push_back(s(l->text()));
        }
        return out;
    }
    // Compares whole label texts. A line that has only gained a suffix, such as a mode after a
    // folder name, no longer matches.
    bool shows(const std::string& text) const {
        const auto all = labels();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    // What the list widget shows, as opposed to wizard.folders(), which is what the wizard holds;
    // the tests compare the two.
    std::vector<std::string> listed() const {
        std::vector<std::string> out;
        for (int i = 0; i < wizard.folder_list()->count(); ++i) {
            out.push_back(s(wizard.folder_list()->item(i)->text()));
        }
        return out;
    }
    // The buttons of the current page only: the two modes on step 0, the detected libraries on
    // step 1. Ask again after changing steps instead of keeping the pointers.
    std::vector<QRadioButton*> radios() const {
        const auto found = wizard.page()->findChildren<QRadioButton*>();
        return std::vector<QRadioButton*>(found.begin(), found.end());
    }
    // The option widgets carry their settings key as object name. The result is null if there is
    // no such name or if the widget is not a W; asking for QWidget accepts any kind.
    template <typename W>
    W* field(const char* key) const {
        return wizard.page()->findChild<W*>(key);
    }
    // Typed through key events, as a user would. keyClicks() inserts at the cursor, so the old
    // text is selected and deleted first; otherwise 30 typed into a field holding 15 would give a
    // mixture of both.
    void type(const char* key, const QString& text) {
        auto* edit = field<QLineEdit>(key);
        ASSERT_NE(edit, nullptr) << key;
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
    // From step 0 to the options page, with one library and the given folders.
    void walk_to_options(const std::string& mode, const std::vector<std::string>& folders) {
        // Simple is the preselected mode, so only Advanced needs a click; any other mode string
        // therefore walks on as Simple.
        if (mode == "advanced") {
            press(radios().at(1));
        }
        next();
        // When a library was detected, the first one is already chosen and nothing is browsed.
        // Otherwise Next would be refused, so the harness's own library is picked first.
        if (wizard.serato().empty()) {
            answers.push_back(QString::fromStdString(library));
            click("Browse...");
        }
        next();
        // At least one folder is needed: with an empty list the wizard refuses the Next that
        // follows and stays on step 2.
        for (const auto& f : folders) {
            add_folder(f);
        }
        next();
    }
    std::string home() const { return paths::from_fs(app.tree.path("home")); }
    std::string config_rel() const { return app.app_rel("config.json"); }

    // Declared first because the members below take their paths from its tree; members are built
    // in this order and destroyed in reverse.
    AppFixture app;
    testing::ScopedAppData home_env_;
    // The _Serato_ folder itself. Browsing to it makes the wizard choose its Subcrates folder,
    // which is the path that later appears in the saved settings.
    std::string library = paths::native.join("/dj", "_Serato_");
    // Taken from the front, one per chooser call. A nullopt entry cancels, just as an empty queue
    // does.
    std::deque<std::optional<QString>> answers;
    // Pairs of title and starting folder; the two lists below hold title and text.
    std::vector<std::pair<std::string, std::string>> chooser_calls;
    std::vector<std::pair<std::string, std::string>> warnings;
    std::vector<std::pair<std::string, std::string>> informed;
    // Declared last, so it is destroyed first, while everything its callbacks write to is still
    // alive.
    SetupWizard wizard;
};

// Lets the tests write POSIX paths and compare them on any platform. A trailing slash goes too:
// /m/House/ becomes the native form of /m/House.
std::string native(const std::string& posix_path) {
    return paths::native.normalize(posix_path);
}

// A 1280 x 720 screen at 150 % scaling: the ctest entry tolvane_ui_small_screen_tests runs this
// on such an offscreen screen (small_screen.json). The wizard is made to fit, and at its own size
// and at the smallest the DJ can drag it to, every step keeps its buttons in view and its page
// whole (scrolling where it does not fit).
TEST(SetupWizardOnASmallScreen, EveryStepFitsAndScrollsWhereItMust) {
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    // At 150 % scaling, 720 pixels become 480 logical ones, well under this limit. On an ordinary
    // screen the wizard would open at its full size and the checks below would mean nothing.
    if (room.height() > 600) {
        GTEST_SKIP() << "needs a small screen (ctest runs it as tolvane_ui_small_screen_tests)";
    }
    WizardHarness h({native("/dj/Music/_Serato_/Subcrates")});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&h.wizard));
    EXPECT_LT(h.wizard.height(), ui::SETUP_HEIGHT) << "made smaller to fit";
    // frameGeometry() includes the window's frame, so the title bar has to fit on the screen as
    // well.
    EXPECT_LE(h.wizard.frameGeometry().width(), room.width());
    EXPECT_LE(h.wizard.frameGeometry().height(), room.height());
    EXPECT_LE(h.wizard.minimumHeight(), h.wizard.height());
    h.radios()[1]->click(); // Advanced: every option on its page
    auto* scroll = h.wizard.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // One wizard makes both passes. The second shrinks it to its minimum and walks back to step 0,
    // so the steps are gone through again with the choices of the first pass still in place.
    for (const bool smallest : {false, true}) {
        SCOPED_TRACE(smallest ? "at the minimum size" : "at the wizard's own size");
        if (smallest) {
            h.wizard.resize(h.wizard.minimumSize());
            while (h.wizard.step() > 0) {
                h.back();
            }
        }
        for (int step = 0; step <= 4; ++step) {
            SCOPED_TRACE(step);
            // The loop is still on step 2 here and about to press Next, which is refused without a
            // folder. In the second pass the folder from the first is still listed.
            if (step == 3 && !smallest) {
                h.add_folder("/m/Music");
            }
            if (step > 0) {
                h.next();
            }
            ASSERT_EQ(h.wizard.step(), step);
            // Layouts are settled by posted events; without this the sizes read below could be
            // those from before the step changed.
            QApplication::processEvents();
            const QRect inside = h.wizard.rect();
            for (QWidget* button : {static_cast<QWidget*>(h.wizard.next_button()),
                                    static_cast<QWidget*>(h.wizard.back_button())}) {
                // The buttons may sit inside nested widgets, so their position is converted to the
                // wizard's own coordinates before it is compared with its area.
                const QRect at(button->mapTo(&h.wizard, QPoint(0, 0)), button->size());
                EXPECT_TRUE(inside.contains(at)) << "a button is out of view";
            }
            QWidget* pages = scroll->widget();
            // When the window is too low, the page must keep the height it needs and scroll. A
            // smaller height would mean that the layout had squeezed its rows together.
            EXPECT_GE(pages->height(), pages->minimumSizeHint().height()) << "a page is squeezed";
            // Printed for whoever reads the log, not checked. A scroll maximum of 0 means that the
            // step fitted without scrolling.
            std::cout << "step " << step << ": " << h.wizard.width() << "x" << h.wizard.height()
                      << ", page " << pages->minimumSizeHint().height() << " high, scrolls "
                      << scroll->verticalScrollBar()->maximum() << "\n";
        }
    }
}

TEST(SetupWizard, FiveStepsWithTheirButtons) {
    WizardHarness h({native("/dj/Music/_Serato_/Subcrates")});
    EXPECT_EQ(s(h.wizard.windowTitle()), "Tolvane setup");
    EXPECT_EQ(h.wizard.size(), QSize(720, 540));
    EXPECT_EQ(h.wizard.minimumSize(), QSize(640, 480));
    // Back at the left; Cancel, then Next at the right edge.
    EXPECT_LT(h.wizard.back_button()->x(), h.wizard.cancel_button()->x());
    EXPECT_LT(h.wizard.cancel_button()->x(), h.wizard.next_button()->x());
    // Being the default button is what makes Enter move on to the next step.
    EXPECT_TRUE(h.wizard.next_button()->isDefault());

    EXPECT_EQ(h.wizard.step(), 0);
    EXPECT_FALSE(h.wizard.back_button()->isEnabled());
    EXPECT_TRUE(h.shows("How would you like to set up Tolvane?"));
    EXPECT_TRUE(h.shows(ui::MODE_TEXT_SIMPLE));
    EXPECT_TRUE(h.shows(ui::MODE_TEXT_ADVANCED));
    ASSERT_EQ(h.radios().size(), 2u);
    EXPECT_EQ(s(h.radios()[0]->text()), "Simple");
    EXPECT_TRUE(h.radios()[0]->isChecked());
    EXPECT_EQ(s(h.radios()[1]->text()), "Advanced");

    // Titles of steps 1 to 4, so step n is found at index n - 1; step 0 was checked above.
    const char* titles[] = {"Serato library", "Music folders", "Options", "Ready to start"};
    for (int step = 1; step <= 4; ++step) {
        // The page shown here is still step 2, the folders page, and the next() below needs a
        // folder to leave it.
        if (step == 3) {
            h.add_folder("/m/Music");
        }
        h.next();
        EXPECT_EQ(h.wizard.step(), step);
        EXPECT_TRUE(h.shows(titles[step - 1])) << titles[step - 1];
        EXPECT_TRUE(h.wizard.back_button()->isEnabled());
        EXPECT_EQ(s(h.wizard.next_button()->text()), step == 4 ? "Start" : "Next");
    }
    // The detected library was taken without a click and a folder was added, so no step had a
    // reason to warn.
    EXPECT_TRUE(h.warnings.empty());
    EXPECT_TRUE(h.shows("Mode: Simple"));
    EXPECT_TRUE(h.shows("Serato Subcrates: " + native("/dj/Music/_Serato_/Subcrates")));
    EXPECT_TRUE(h.shows("Music folders:"));
    EXPECT_TRUE(h.shows("  - " + native("/m/Music")));
    EXPECT_TRUE(h.shows("Tolvane will start watching and mirror these folders into Serato. You "
                        "can change anything later in Settings."));

    // Going back from the last step must turn Start into Next again, or the button's text would
    // promise a save that does not happen there.
    h.back();
    EXPECT_EQ(h.wizard.step(), 3);
    EXPECT_EQ(s(h.wizard.next_button()->text()), "Next");
}

TEST(SetupWizard, LibraryStepWithoutALibraryWarnsUntilOneIsBrowsed) {
    WizardHarness h;
    h.next();
    EXPECT_TRUE(h.shows("No Serato library found - use Browse to locate your _Serato_ folder."));
    EXPECT_FALSE(h.shows("Tolvane found these Serato libraries on this PC. Pick one, or browse "
                         "for it manually."))
        << "one truthful line";
    // Without candidates there is nothing to pick from; Browse is the only way on.
    EXPECT_TRUE(h.radios().empty());
    // Refused: the step stays at 1 and the warning says what is missing.
    h.next();
    EXPECT_EQ(h.wizard.step(), 1);
    EXPECT_EQ(h.warnings, (decltype(h.warnings){{"Tolvane", "Choose your Serato library folder "
                                                            "first."}}));

    h.click("Browse..."); // cancelled: nothing changes
    EXPECT_EQ(h.wizard.serato(), "");
    // The chosen folder ends in _Serato_ and has a trailing slash. The wizard drops the slash and
    // adds Subcrates, since that is the folder the crates go into.
    h.answers.push_back(QString::fromStdString(native("/dj/_Serato_/")));
    h.click("Browse...");
    ASSERT_EQ(h.chooser_calls.size(), 2u);
    // No library was chosen yet, so both choosers so far began in the home folder, the cancelled
    // one included.
    EXPECT_EQ(h.chooser_calls[0],
              (std::pair<std::string, std::string>{
                  "Choose your Serato _Serato_ folder (or Subcrates)", h.home()}));
    EXPECT_EQ(h.wizard.serato(), native("/dj/_Serato_/Subcrates"));
    EXPECT_FALSE(h.shows("No Serato library found - use Browse to locate your _Serato_ folder."))
        << "the red line goes once Browse picked one";
    EXPECT_TRUE(h.shows("Chosen: " + native("/dj/_Serato_/Subcrates")));
    EXPECT_EQ(h.wizard.focusWidget(), h.wizard.next_button()) << "Enter goes on";
    // Browsing again starts in the library chosen.
    h.click("Browse...");
    // The third call was cancelled, as nothing was queued; only its starting folder is of
    // interest.
    EXPECT_EQ(h.chooser_calls[2].second, native("/dj/_Serato_/Subcrates"));
    h.next();
    EXPECT_EQ(h.wizard.step(), 2);
    // Still the one warning from the refused Next: neither cancelling nor browsing added another.
    EXPECT_EQ(h.warnings.size(), 1u);
}

TEST(SetupWizard, DetectedLibrariesAreOfferedTheFirstChosen) {
    const std::vector<std::string> found = {native("/a/_Serato_/Subcrates"),
                                            native("/b/_Serato_/Subcrates")};
    WizardHarness h(found);
    h.next();
    ASSERT_EQ(h.radios().size(), 2u);
    EXPECT_EQ(s(h.radios()[0]->text()), found[0]);
    EXPECT_EQ(s(h.radios()[1]->text()), found[1]);
    EXPECT_TRUE(h.radios()[0]->isChecked());
    // The first candidate is chosen as soon as the page is reached, so a user with a single
    // library only needs to press Next.
    EXPECT_EQ(h.wizard.serato(), found[0]);
    EXPECT_FALSE(h.shows("No Serato library found - use Browse to locate your _Serato_ folder."));

    h.press(h.radios()[1]);
    EXPECT_EQ(h.wizard.serato(), found[1]);
    // The choice survives moving between the steps.
    h.back();
    // radios() is asked again in the checks that follow, so they also hold if the page was rebuilt
    // on the way.
    h.next();
    EXPECT_TRUE(h.radios()[1]->isChecked());

    // A browsed library that is no candidate: kept, with no button selected.
    h.answers.push_back(QString::fromStdString(native("/c/Serato/subcrates")));
    h.click("Browse...");
    // A path already ending in subcrates, even in lower case, is kept as it is; no second
    // Subcrates is added.
    EXPECT_EQ(h.wizard.serato(), native("/c/Serato/subcrates"));
    // Clicks alone cannot leave a set of auto-exclusive radio buttons with none checked, so the
    // wizard has to clear them itself. A button left checked would contradict the "Chosen:" line.
    for (auto* radio : h.radios()) {
        EXPECT_FALSE(radio->isChecked()) << s(radio->text());
    }
    EXPECT_TRUE(h.shows("Chosen: " + native("/c/Serato/subcrates")));
    h.next();
    EXPECT_EQ(h.wizard.step(), 2);
}

TEST(SetupWizard, MusicFoldersAreListedOnceEachAsTyped) {
    WizardHarness h({native("/dj/_Serato_/Subcrates")});
    h.next();
    h.next();
    // The first two calls lead to step 2; this one is refused because the list is empty.
    h.next();
    EXPECT_EQ(h.wizard.step(), 2);
    EXPECT_EQ(h.warnings, (decltype(h.warnings){{"Tolvane", "Add at least one music folder."}}));

    // The trailing slash is trimmed, so the next folder is a duplicate and is dropped in silence.
    // /m/music differs in letter case and is kept as a folder of its own.
    h.add_folder(native("/m/Music/"));
    h.add_folder(native("/m/Music"));
    h.add_folder(native("/m/music"));
    h.click("Add folder..."); // cancelled
    const std::vector<std::string> expected = {native("/m/Music"), native("/m/music")};
    EXPECT_EQ(h.wizard.folders(), expected);
    EXPECT_EQ(h.listed(), expected);
    // Each press opened a chooser, including the one for the duplicate and the cancelled one.
    ASSERT_EQ(h.chooser_calls.size(), 4u);
    EXPECT_EQ(h.chooser_calls[0],
              (std::pair<std::string, std::string>{"Choose a music folder to mirror", h.home()}));

    // Cleared on purpose, so that the first Remove meets no selection, whatever adding the folders
    // left selected.
    h.wizard.folder_list()->clearSelection();
    h.click("Remove");
    EXPECT_EQ(h.wizard.folders(), expected) << "nothing selected, nothing removed";
    h.wizard.folder_list()->setCurrentRow(0);
    h.click("Remove");
    EXPECT_EQ(h.wizard.folders(), std::vector<std::string>{native("/m/music")});
    EXPECT_EQ(h.listed(), h.wizard.folders());

    // Leaves the folders step and returns to it; the list must be filled from the wizard's folders
    // and not start empty.
    h.back();
    h.next();
    EXPECT_EQ(h.listed(), std::vector<std::string>{native("/m/music")});
    h.next();
    EXPECT_EQ(h.wizard.step(), 3);
}

// The folders step offers each folder's mode as the Settings tab does, with the same buttons and
// texts; the mode survives moving between the steps, the summary names it, and Start saves it as
// the root's as_crate.
TEST(SetupWizard, AFolderCanBeMirroredAsOneCrateAndStartSavesItsMode) {
    WizardHarness h({native("/dj/_Serato_/Subcrates")});
    h.next();
    h.next();
    ASSERT_EQ(h.wizard.step(), 2);
    for (const char* button : {"Add folder...", "Remove", "Mirror as one crate"}) {
        EXPECT_NE(h.page_button(button), nullptr) << button;
    }
    EXPECT_TRUE(h.shows("'Mirror as one crate' makes each subfolder a %%name crate instead of "
                        "matching existing Audio crates (advanced)."));
    EXPECT_TRUE(h.shows("No folders added yet. Add at least one to mirror music into Serato."));

    const std::string music = native("/m/Music");
    const std::string sets = native("/m/Sets");
    h.add_folder(music);
    h.add_folder(sets);
    h.wizard.folder_list()->clearSelection();
    h.click("Mirror as one crate");
    EXPECT_EQ(h.informed, (decltype(h.informed){{"Tolvane", "Select a folder first."}}));
    h.wizard.folder_list()->setCurrentRow(1);
    h.click("Mirror as one crate");
    EXPECT_EQ(s(h.wizard.folder_status()->text()), "Folder " + sets + ": as one crate");
    EXPECT_EQ(h.listed(), (std::vector<std::string>{music, sets})) << "the list shows no mark";
    // Twice flips it back, three times on again.
    h.click("Mirror as one crate");
    EXPECT_EQ(s(h.wizard.folder_status()->text()), "Folder " + sets + ": matched to Audio crates");
    // The third click on the same row: on, off, on again. Sets must therefore be saved with
    // as_crate true, while Music was never touched and stays false.
    h.click("Mirror as one crate");

    // A drive root would be a crate without a name: refused, as in Settings.
    const std::string top = paths::native.root(music);
    h.add_folder(top);
    // Row 2 is the drive root, added after Music and Sets.
    h.wizard.folder_list()->setCurrentRow(2);
    h.click("Mirror as one crate");
    ASSERT_EQ(h.informed.size(), 2u);
    EXPECT_EQ(h.informed[1].second,
              "A drive root cannot be mirrored as one crate: that crate would have no name. " +
                  top + " stays an ordinary music folder.");
    // The refused row is still selected, so this takes out the drive root and leaves the two
    // ordinary folders for the summary and the save.
    h.click("Remove");

    h.back();
    h.next();
    EXPECT_EQ(h.listed(), (std::vector<std::string>{music, sets}));
    h.next();
    h.next();
    EXPECT_TRUE(h.shows("  - " + music));
    // The summary is where the mode becomes visible beside the folder; the list on step 2 shows
    // the bare path.
    EXPECT_TRUE(h.shows("  - " + sets + " (as one crate)"));
    h.next(); // Start
    // front() is only evaluated when the assertion fails, and then the list has an entry.
    ASSERT_TRUE(h.warnings.empty()) << h.warnings.front().second;
    // An ordered_json object compares its members in order, so path has to come before as_crate
    // here just as it does in the file.
    const json expected =
        json::array({{{"path", music}, {"as_crate", false}}, {{"path", sets}, {"as_crate", true}}});
    EXPECT_EQ(json::parse(h.app.tree.read(h.config_rel()))["roots"], expected);
    EXPECT_EQ((*h.wizard.result())["roots"], expected);
}

// Simple mode saves the defaults, so its options step shows them without taking edits it would
// throw away; Advanced takes them.
TEST(SetupWizard, TheOptionsStepIsEditableInAdvancedModeOnly) {
    for (const bool advanced : {false, true}) {
        SCOPED_TRACE(advanced ? "advanced" : "simple");
        WizardHarness h;
        h.walk_to_options(advanced ? "advanced" : "simple", {"/m/Music"});
        ASSERT_EQ(h.wizard.step(), 3);
        // Goes through the table of options instead of naming widgets, so an option added there is
        // covered too and fails here if the page has no widget with its key.
        for (const auto& row : OPTION_ROWS) {
            QWidget* w = h.field<QWidget>(row.key);
            ASSERT_NE(w, nullptr) << row.key;
            EXPECT_EQ(w->isEnabled(), advanced) << row.key;
        }
        EXPECT_EQ(h.shows(ui::SIMPLE_MODE_OPTIONS_NOTE), !advanced);
    }
}

TEST(SetupWizard, OptionsPageShowsTheDefaultsOnEveryVisit) {
    WizardHarness h;
    h.walk_to_options("advanced", {"/m/Music"});
    ASSERT_EQ(h.wizard.step(), 3);
    std::vector<std::string> captions;
    for (const auto& row : OPTION_ROWS) {
        QWidget* w = h.field<QWidget>(row.key);
        ASSERT_NE(w, nullptr) << row.key;
        if (auto* box = qobject_cast<QCheckBox*>(w)) {
            captions.push_back(s(box->text()));
            EXPECT_EQ(box->isChecked(), ADVANCED_DEFAULTS[row.key].get<bool>()) << row.key;
        }
    }
    // The boxes are collected in table order, so this fixes the captions and which of them belongs
    // to which place.
    EXPECT_EQ(captions, (std::vector<std::string>{
                            "Auto-sync when files change", "Merge Sets crates on name match",
                            "Watch for new drives", "Open window on startup"}));
    const std::pair<const char*, const char*> texts[] = {{"debounce_seconds", "15"},
                                                         {"min_file_size", "50000"},
                                                         {"decision_timeout_seconds", "0"},
                                                         {"snapshot_limit", "20"},
                                                         {"skip_drives", "C"}};
    for (const auto& [key, text] : texts) {
        EXPECT_EQ(s(h.field<QLineEdit>(key)->text()), text) << key;
    }
    auto* combo = h.field<QComboBox>("collision_default");
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(s(combo->itemText(0)), "keep_larger");
    EXPECT_EQ(s(combo->itemText(1)), "ask");
    EXPECT_EQ(s(combo->currentText()), "keep_larger");
    for (const char* label : {"Debounce (seconds):", "Minimum file size:", "Collision default:",
                              "Decision timeout (0 = wait):", "Snapshot limit:",
                              "Skip drives (letters, comma-separated):"}) {
        EXPECT_TRUE(h.shows(label)) << label;
    }

    // Three kinds of widget are changed, then the step is left and entered again. The page is
    // filled from the defaults each time, so none of the changes may still show.
    h.type("debounce_seconds", "30");
    combo->setCurrentIndex(1);
    h.press(h.field<QCheckBox>("auto_sync"));
    h.next();
    h.back();
    EXPECT_EQ(s(h.field<QLineEdit>("debounce_seconds")->text()), "15");
    EXPECT_EQ(s(h.field<QComboBox>("collision_default")->currentText()), "keep_larger");
    EXPECT_TRUE(h.field<QCheckBox>("auto_sync")->isChecked());
}

// Each row of the settings table that the options step shows reaches the saved settings from
// its widget.
TEST(SetupWizard, EveryOptionChangedOnTheStepIsSaved) {
    WizardHarness h;
    h.walk_to_options("advanced", {"/m/Music"});
    // Starts from the defaults and moves every option away from its own, so an option that is not
    // saved from its widget shows up as a difference.
    Settings changed = default_config();
    for (const auto& row : OPTION_ROWS) {
        changed[row.key] = testing::other_value(row);
    }
    // The same values as the texts the page would show, so they can be typed or looked up in the
    // combo box.
    const PageInputs typed = page_inputs(SettingsPage::options_step, changed);
    for (const auto& row : OPTION_ROWS) {
        SCOPED_TRACE(row.key);
        if (row.type == SettingType::flag) {
            auto* box = h.field<QCheckBox>(row.key);
            ASSERT_NE(box, nullptr);
            // The page opens with the default state, so a single press gives the opposite one,
            // which has to be what other_value() chose.
            h.press(box);
        } else if (has_choices(row)) {
            auto* combo = h.field<QComboBox>(row.key);
            ASSERT_NE(combo, nullptr);
            combo->setCurrentIndex(combo->findText(QString::fromStdString(typed[row.key])));
        } else {
            h.type(row.key, QString::fromStdString(typed[row.key]));
        }
    }
    h.next();
    h.next(); // Start
    ASSERT_TRUE(h.warnings.empty()) << h.warnings.front().second;
    const Settings saved = json::parse(h.app.tree.read(h.config_rel()));
    for (const auto& row : OPTION_ROWS) {
        EXPECT_EQ(saved[row.key], changed[row.key]) << row.key;
    }
}

TEST(SetupWizard, ANumberThatIsNotWholeStopsStartAndSavesNothing) {
    WizardHarness h;
    h.walk_to_options("advanced", {"/m/Music"});
    h.type("snapshot_limit", "12a");
    // Leaving the options step does not check the entry. Only Start does, so the wizard still
    // reaches step 4 and stays there with the warning.
    h.next();
    h.next(); // Start
    EXPECT_EQ(h.warnings, (decltype(h.warnings){{"Tolvane", "Snapshot limit: \"12a\" is not a "
                                                            "whole number."}}));
    EXPECT_TRUE(h.wizard.isVisible());
    EXPECT_EQ(h.wizard.step(), 4);
    // No result and no file: the bad number stops the save before anything is written, so the user
    // can go back and correct it.
    EXPECT_FALSE(h.wizard.result().has_value());
    EXPECT_FALSE(h.app.tree.exists(h.config_rel()));
}

TEST(SetupWizard, CancelAndTheCloseButtonWriteNothing) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, as none of the lambdas below captures anything.
        void (*end)(SetupWizard&);
    };
    const Case cases[] = {
        {"Cancel", [](SetupWizard& w) { QTest::mouseClick(w.cancel_button(), Qt::LeftButton); }},
        {"close button", [](SetupWizard& w) { w.close(); }},
        {"Escape", [](SetupWizard& w) { QTest::keyClick(&w, Qt::Key_Escape); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WizardHarness h;
        const std::string before = to_file_text(default_config());
        // A config file exists beforehand, so the last check can tell a file that was left alone
        // from one that was written again.
        h.app.tree.write(h.config_rel(), before);
        h.walk_to_options("simple", {"/m/Music"});
        // Now on the last step, where everything is filled in and only Start is missing; this is
        // the latest point at which giving up must cost nothing.
        h.next();
        c.end(h.wizard);
        EXPECT_FALSE(h.wizard.isVisible());
        EXPECT_EQ(h.wizard.result(), std::nullopt);
        EXPECT_EQ(h.app.tree.read(h.config_rel()), before);
    }
}

TEST(SetupWizard, StartWritesTheDefaultsWithTheChoicesOnTop) {
    struct Case {
        const char* mode;
        // Empty for simple mode: there the options step contributes nothing, and the saved options
        // must be the plain defaults.
        json expected_options; // on top of the defaults
    };
    const Case cases[] = {
        // Simple mode ignores what the options page was changed to.
        {"simple", json::object()},
        {"advanced", json{{"debounce_seconds", 30},
                          {"skip_drives", json::array({"c", "d"})},
                          {"collision_default", "ask"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        WizardHarness h;
        // Whatever config.json held before is replaced whole.
        h.app.tree.write(h.config_rel(), R"({"ui": {"size": "900x600"}, "serato_subcrates": ""})");
        h.walk_to_options(c.mode, {"/m/House/", "/m/Techno"});
        // In simple mode the fields are disabled and Qt drops the typed keys, while
        // setCurrentIndex() below still changes the combo box. So "ask" is really set on the page
        // there and must be ignored by the save.
        h.type("debounce_seconds", " 30 ");
        // Split at commas, trimmed, and the two empty parts at the end dropped, which leaves c and
        // d in the case they were typed.
        h.type("skip_drives", " c , d ,,");
        h.field<QComboBox>("collision_default")->setCurrentIndex(1);
        h.next();
        EXPECT_TRUE(h.shows(std::string("Mode: ") +
                            (c.mode == std::string("simple") ? "Simple" : "Advanced")));
        h.next(); // Start
        EXPECT_TRUE(h.warnings.empty());
        EXPECT_FALSE(h.wizard.isVisible());
        ASSERT_TRUE(h.wizard.result().has_value());

        // Built in three layers: the defaults, then the folders and the library, which count in
        // both modes, then the options expected for this mode.
        Settings expected = default_config();
        expected["roots"] = json::array({{{"path", native("/m/House")}, {"as_crate", false}},
                                         {{"path", native("/m/Techno")}, {"as_crate", false}}});
        expected["serato_subcrates"] = native("/dj/_Serato_/Subcrates");
        for (auto it = c.expected_options.begin(); it != c.expected_options.end(); ++it) {
            expected[it.key()] = it.value();
        }
        // Compared as text, so the order of the keys and the layout of the file are checked along
        // with the values, and nothing of the earlier content may remain.
        EXPECT_EQ(h.app.tree.read(h.config_rel()), to_file_text(expected));
        EXPECT_EQ((*h.wizard.result())["roots"], expected["roots"]);
    }
}

TEST(SetupWizard, ASaveThatFailsSaysSoAndStaysOpen) {
    WizardHarness h;
    // Creating the subfolder also creates config.json as a folder, so the file cannot be put in
    // its place.
    h.app.tree.mkdir(h.config_rel() + "/taken"); // a folder where the file goes
    h.walk_to_options("simple", {"/m/Music"});
    h.next();
    h.next(); // Start
    ASSERT_EQ(h.warnings.size(), 1u);
    EXPECT_EQ(h.warnings[0].first, "Tolvane");
    // rfind() from position 0 can only match at the very start, so this tests the fixed opening
    // and leaves the rest of the message free.
    EXPECT_EQ(h.warnings[0].second.rfind("The settings could not be saved: ", 0), 0u)
        << h.warnings[0].second;
    // The window and its entries remain, so Start can be tried again once the cause is gone.
    EXPECT_TRUE(h.wizard.isVisible());
    EXPECT_FALSE(h.wizard.result().has_value());
}

} // namespace
} // namespace tolvane
