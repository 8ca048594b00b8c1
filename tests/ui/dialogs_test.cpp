/*
 * Drives the decision and restore dialogs with simulated clicks and keys and checks which answers
 * reach their callbacks, together with the plain functions that place a dialog and word its texts.
 * Each harness opens a dialog over a shown main window and records what the callbacks receive. The
 * tests reach the dialog through a QPointer, which turns null once the dialog is deleted, so they
 * can tell a dialog that stayed open from one that is gone.
 */
#include "ui/decision_dialog.h"
#include "ui/dialog_placement.h"
#include "ui/restore_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using Options = std::vector<std::pair<std::string, std::string>>;

struct Answer {
    std::string key;
    std::string value;
};

// A dialog over a shown parent, its answers and dismiss questions recorded.
struct DecisionHarness {
    // The value of dismiss_answer is what the fake question returns: true accepts the default,
    // false keeps the dialog open. The callbacks capture this, so a harness has to stay where it
    // was built.
    DecisionHarness(std::shared_ptr<Decision> d, bool dismiss_answer = true) {
        parent.resize(800, 600);
        parent.show();
        dialog = new ui::DecisionDialog(
            &parent, std::move(d),
            [this](const std::shared_ptr<Decision>&, const std::string& key,
                   const std::string& value) {
                answers.push_back({key, value});
            },
            [this, dismiss_answer](QWidget*, const QString& title, const QString& text) {
                questions.emplace_back(title.toStdString(), text.toStdString());
                return dismiss_answer;
            });
    }
    QMainWindow parent;
    QPointer<ui::DecisionDialog> dialog;
    std::vector<Answer> answers;
    std::vector<std::pair<std::string, std::string>> questions;
};

std::shared_ptr<Decision> serato() {
    return std::make_shared<Decision>("serato", "Serato is running", "Serato is open.",
                                      Options{{"wait", "Wait until Serato closes"},
                                              {"sync", "Sync anyway"},
                                              {"cancel", "Cancel this sync"}},
                                      "wait");
}

TEST(DecisionDialog, ButtonsInOrderWithTheDefaultAndEscapeAsksForIt) {
    DecisionHarness h(serato());
    // This plain pointer is good only while the dialog lives. After Escape the test goes back to
    // h.dialog, which notices the deletion.
    auto* d = h.dialog.data();
    EXPECT_EQ(d->windowTitle().toStdString(), "Serato is running");
    EXPECT_FALSE(d->isModal());
    std::vector<std::string> labels;
    // findChildren gives the buttons in the order of the object tree, so the comparison below
    // checks their order as well as their texts.
    for (auto* b : d->findChildren<QPushButton*>()) {
        labels.push_back(b->text().toStdString());
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Wait until Serato closes", "Sync anyway",
                                                "Cancel this sync"}));
    EXPECT_TRUE(d->button("wait")->isDefault());
    EXPECT_FALSE(d->button("sync")->isDefault());
    EXPECT_EQ(d->field(), nullptr);

    QTest::keyClick(d, Qt::Key_Escape);
    ASSERT_EQ(h.questions.size(), 1u);
    EXPECT_EQ(h.questions[0].first, "Serato is running");
    // The question shows the label of the default option, not its key: "wait" is looked up among
    // the options and becomes "Wait until Serato closes".
    EXPECT_EQ(h.questions[0].second,
              "No choice was made.\n\nApply the default (\"Wait until Serato closes\")?");
    ASSERT_EQ(h.answers.size(), 1u);
    EXPECT_EQ(h.answers[0].key, "wait");
    EXPECT_EQ(h.answers[0].value, "");
    // Waiting here runs the event loop, so a deletion that was only scheduled can take place.
    EXPECT_TRUE(QTest::qWaitFor([&] { return h.dialog.isNull(); }, 5000));
}

TEST(DecisionDialog, NoToTheDismissQuestionLeavesItOpen) {
    DecisionHarness h(serato(), false);
    // Closing takes the same path as Escape and asks first. The harness says no, so no answer is
    // recorded and the dialog stays visible.
    h.dialog->close();
    EXPECT_EQ(h.questions.size(), 1u);
    EXPECT_TRUE(h.answers.empty());
    ASSERT_FALSE(h.dialog.isNull());
    EXPECT_TRUE(h.dialog->isVisible());
    // A button still answers it, once.
    QTest::mouseClick(h.dialog->button("cancel"), Qt::LeftButton);
    ASSERT_EQ(h.answers.size(), 1u);
    EXPECT_EQ(h.answers[0].key, "cancel");
}

TEST(DecisionDialog, ReturnInTheFieldAnswersTheDefaultWithItsText) {
    // The last pair gives the decision a text field: its caption, then the text it starts with.
    // The serato decision has no such pair, so its field is null.
    DecisionHarness h(std::make_shared<Decision>(
        "collision", "Crate name collision", "Two folders...",
        Options{{"keep", "Keep House (3 tracks)"},
                {"skip_house", "Skip house (1 tracks)"},
                {"rename_disk_house", "Rename folder on disk"},
                {"rename_crate_house", "Rename crate only"}},
        "keep", std::pair<std::string, std::string>{"Rename folder to", "house_1"}));
    auto* d = h.dialog.data();
    ASSERT_NE(d->field(), nullptr);
    bool caption = false;
    for (auto* l : d->findChildren<QLabel*>()) {
        // The dialog adds the colon to the caption itself.
        caption = caption || l->text() == "Rename folder to:";
    }
    EXPECT_TRUE(caption);
    EXPECT_EQ(d->field()->text().toStdString(), "house_1");
    d->field()->setFocus();
    // The typed letter lands after the suggested text, so "house_1" becomes "house_1x", and that
    // edited text travels as the answer's value beside the key.
    QTest::keyClicks(d->field(), "x");
    QTest::keyClick(d->field(), Qt::Key_Return);
    ASSERT_EQ(h.answers.size(), 1u) << "answered once, not by the field and the default button";
    EXPECT_EQ(h.answers[0].key, "keep");
    EXPECT_EQ(h.answers[0].value, "house_1x");
}

// The only option is "mirror", so the default "later" has no label to show and the text falls back
// to the key.
TEST(DecisionDialog, DismissNamesAnUnknownDefaultByItsKey) {
    const Decision d("drive", "New drive detected", "m", Options{{"mirror", "Mirror drive E\\"}},
                     "later");
    EXPECT_EQ(ui::DecisionDialog::dismiss_text(d).toStdString(),
              "No choice was made.\n\nApply the default (\"later\")?");
}

TEST(DialogPlacement, CentredAcrossAndAThirdDown) {
    // Across: 100 + (800 - 300) / 2 = 350. Down: 50 + (600 - 150) / 3 = 200.
    EXPECT_EQ(ui::centred_position(QRect(100, 50, 800, 600), QSize(300, 150)), QPoint(350, 200));
    // A dialog larger than its parent would come out at (-100, -100); the position is held at zero
    // so that its top left corner stays reachable.
    EXPECT_EQ(ui::centred_position(QRect(0, 0, 100, 100), QSize(300, 400)), QPoint(0, 0));
    // A null parent rectangle gives the fixed position (200, 200).
    EXPECT_EQ(ui::centred_position(QRect(), QSize(300, 150)), QPoint(200, 200));
}

TEST(RestoreDialog, ListLines) {
    struct Case {
        std::int64_t build;
        std::optional<std::pair<int, int>> counts;
        const char* line;
    };
    // The build number is padded to four digits but never cut, so 12345 stays whole. Unknown
    // counts leave the end of the line off, and only a count of exactly 1 takes the singular: 0
    // reads "0 crates".
    const Case cases[] = {
        {7, std::pair{1, 1}, "build 0007  2026-01-02 03:04:05   1 crate, 1 track"},
        {12, std::pair{3, 40}, "build 0012  2026-01-02 03:04:05   3 crates, 40 tracks"},
        {12345, std::nullopt, "build 12345  2026-01-02 03:04:05"},
        {2, std::pair{0, 5}, "build 0002  2026-01-02 03:04:05   0 crates, 5 tracks"},
    };
    for (const auto& c : cases) {
        const ui::RestoreChoice choice{{c.build, "2026-01-02 03:04:05", "/x.zip"}, c.counts};
        EXPECT_EQ(ui::restore_line(choice).toStdString(), c.line);
    }
    const ui::RestoreChoice drive{
        {1, "2026-01-02 03:04:05", "/x.zip"}, std::pair{1, 3}, "uuid 4444", "E\\ (uuid 4444)"};
    EXPECT_EQ(ui::restore_line(drive).toStdString(),
              "Drive E\\ (uuid 4444): build 0001  2026-01-02 03:04:05   1 crate, 3 tracks");
}

struct RestoreHarness {
    RestoreHarness() {
        parent.resize(800, 600);
        parent.show();
        dialog = new ui::RestoreDialog(&parent,
                                       {{{9, "2026-01-09 10:00:00", "/9.zip"}, std::pair{2, 3}},
                                        {{8, "2026-01-08 10:00:00", "/8.zip"}, std::nullopt}},
                                       [this](const std::optional<ui::RestoreChoice>& c) {
                                           // A cancel also calls back, with an empty choice. The
                                           // counter tells that apart from no call at all, which
                                           // leaves picked empty too.
                                           ++calls;
                                           picked = c;
                                       });
    }
    QMainWindow parent;
    QPointer<ui::RestoreDialog> dialog;
    int calls = 0;
    std::optional<ui::RestoreChoice> picked;
};

TEST(RestoreDialog, TheNewestIsPreselectedAndRestorePicksIt) {
    RestoreHarness h;
    EXPECT_EQ(h.dialog->windowTitle().toStdString(), "Restore previous version");
    EXPECT_EQ(h.dialog->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(h.dialog->list()->count(), 2);
    EXPECT_EQ(h.dialog->list()->currentRow(), 0);
    std::vector<std::string> buttons;
    for (auto* b : h.dialog->findChildren<QPushButton*>()) {
        buttons.push_back(b->text().toStdString());
    }
    EXPECT_EQ(buttons, (std::vector<std::string>{"Restore", "Cancel"}));
    // Index 0 is the Restore button, as the comparison just above has proved.
    QTest::mouseClick(h.dialog->findChildren<QPushButton*>()[0], Qt::LeftButton);
    EXPECT_EQ(h.calls, 1);
    ASSERT_TRUE(h.picked);
    EXPECT_EQ(h.picked->entry.build, 9);
}

TEST(RestoreDialog, EscapeCancelsAndTheCloseButtonAnswersNothing) {
    RestoreHarness esc;
    // The key goes to the list, which has the focus in real use, and must still reach the dialog.
    // It counts as a cancel: one call, with no choice.
    QTest::keyClick(esc.dialog->list(), Qt::Key_Escape);
    EXPECT_EQ(esc.calls, 1);
    EXPECT_FALSE(esc.picked);

    RestoreHarness closed;
    // Unlike Escape, closing the window makes no call, yet the dialog is still deleted.
    closed.dialog->close();
    EXPECT_EQ(closed.calls, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return closed.dialog.isNull(); }, 5000));

    RestoreHarness none;
    // The newest row is preselected, so the selection has to be cleared to reach the case of an
    // empty one.
    none.dialog->list()->clearSelection();
    none.dialog->restore_selected();
    EXPECT_EQ(none.calls, 0) << "nothing selected: nothing happens";
    EXPECT_FALSE(none.dialog.isNull());
    none.dialog->cancel();
}

} // namespace
} // namespace tolvane
