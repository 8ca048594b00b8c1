/*
 * Feeds log lines to the Log tab and reads them back from its text document, character formats,
 * hint label and scroll bar. Where a test posts events through the fixture it checks the view
 * right afterwards, so the lines must be in the document when f.post returns. Two tests take
 * another way in, a tab without a window and a record sent through the logging outlet and the bus,
 * and these wait for the line. A line reads "[time] LEVEL message" and fills one text block.
 */
#include "appdata/logging.h"
#include "ui/log_tab.h"
#include "ui_fixture.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextBlock>
#include <gtest/gtest.h>

#include <regex>

namespace tolvane {
namespace {

using testing::WindowFixture;

// A QTextDocument without text still has one empty block, so without the isEmpty check a cleared
// view would come back as one empty string instead of no lines.
std::vector<std::string> view_lines(const ui::LogTab& tab) {
    std::vector<std::string> lines;
    const QTextDocument* doc = tab.view()->document();
    if (doc->isEmpty()) {
        return lines;
    }
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        lines.push_back(b.text().toStdString());
    }
    return lines;
}

// Both ends are included: (1, 30) gives 30 events and (501, 501) gives one. Time and level are
// fixed, so the number alone tells which lines were kept.
std::vector<Event> numbered_lines(int from, int to) {
    std::vector<Event> events;
    for (int i = from; i <= to; ++i) {
        events.push_back(LogLine{"14:02:07", "INFO", "line " + std::to_string(i)});
    }
    return events;
}

TEST(LogTab, HoldsTheLatest500LinesAfterAClear) {
    WindowFixture f;
    const ui::LogTab& tab = *f.window->log_tab();
    f.post(numbered_lines(1, 30));
    QTest::mouseClick(tab.clear_button(), Qt::LeftButton);
    EXPECT_TRUE(view_lines(tab).empty());

    f.post(numbered_lines(1, 500));
    auto lines = view_lines(tab);
    ASSERT_EQ(lines.size(), 500u);
    EXPECT_EQ(lines.front(), "[14:02:07] INFO line 1");

    // The 501st drops the first: lines 2 to 501 remain.
    f.post(numbered_lines(501, 501));
    lines = view_lines(tab);
    ASSERT_EQ(lines.size(), 500u);
    EXPECT_EQ(lines.front(), "[14:02:07] INFO line 2");
    EXPECT_EQ(lines.back(), "[14:02:07] INFO line 501");

    // However long it runs: a burst far past the cap in one drain keeps the latest 500.
    f.post(numbered_lines(502, 3000));
    lines = view_lines(tab);
    ASSERT_EQ(lines.size(), 500u);
    EXPECT_EQ(lines.front(), "[14:02:07] INFO line 2501");
    EXPECT_EQ(lines.back(), "[14:02:07] INFO line 3000");
}

TEST(LogTab, LinesAreColouredByLevel) {
    struct Case {
        const char* level;
        const char* colour; // "" for the view's own colour
        bool bold;
    };
    // INFO right after CRITICAL: nothing of the previous line's format carries over.
    const std::vector<Case> cases = {
        {"ERROR", "#b22222", false},   {"CRITICAL", "#8b0000", true}, {"INFO", "", false},
        {"WARNING", "#b8860b", false}, {"DEBUG", "", false},
    };
    WindowFixture f;
    std::vector<Event> events;
    for (const auto& c : cases) {
        events.push_back(LogLine{"09:00:00", c.level, std::string("a ") + c.level + " line"});
    }
    f.post(events);
    // Blocks and cases are walked side by side, which works because one line makes one block, in
    // the order posted.
    QTextBlock block = f.window->log_tab()->view()->document()->begin();
    for (const auto& c : cases) {
        ASSERT_TRUE(block.isValid()) << c.level;
        EXPECT_EQ(block.text().toStdString(),
                  std::string("[09:00:00] ") + c.level + " a " + c.level + " line");
        int fragments = 0;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (*c.colour == '\0') {
                // NoBrush means the format sets no foreground, so the text takes the view's own
                // colour; comparing with a fixed colour would tie the test to a palette.
                EXPECT_EQ(format.foreground().style(), Qt::NoBrush) << c.level;
            } else {
                EXPECT_EQ(format.foreground().color().name().toStdString(), c.colour) << c.level;
            }
            EXPECT_EQ(format.fontWeight() == QFont::Bold, c.bold) << c.level;
            ++fragments;
        }
        // A block without fragments would skip the format checks above and pass unseen.
        EXPECT_GT(fragments, 0) << c.level;
        block = block.next();
    }
}

TEST(LogTab, HintShowsWhileTheLogIsEmpty) {
    WindowFixture f;
    const ui::LogTab& tab = *f.window->log_tab();
    EXPECT_EQ(tab.hint()->text().toStdString(), "No log entries yet.");
    EXPECT_EQ(tab.hint()->styleSheet().toStdString(), "color: #666666;");
    f.post({LogLine{"10:00:00", "INFO", "settings saved."}});
    EXPECT_EQ(tab.hint()->text().toStdString(), "");
    QTest::mouseClick(tab.clear_button(), Qt::LeftButton);
    EXPECT_EQ(tab.hint()->text().toStdString(), "No log entries yet.");
    EXPECT_TRUE(view_lines(tab).empty());
    f.post({LogLine{"10:00:01", "WARNING", "again"}});
    EXPECT_EQ(tab.hint()->text().toStdString(), "");
    EXPECT_EQ(view_lines(tab), (std::vector<std::string>{"[10:00:01] WARNING again"}));
}

TEST(LogTab, ALineGivenOutsideThePumpShowsOnTheNextTurnOfTheEventLoop) {
    ui::LogTab tab; // no window, so no pump flushes it
    tab.append_log(LogLine{"10:00:00", "ERROR", "direct"});
    // qWaitFor runs the event loop between its checks, and that gives the tab its turn to show the
    // line.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view_lines(tab).empty(); }, 5000));
    EXPECT_EQ(view_lines(tab), (std::vector<std::string>{"[10:00:00] ERROR direct"}));
}

TEST(LogTab, ScrollsToTheEndWhateverTheUserScrolledTo) {
    WindowFixture f;
    auto& w = *f.window;
    w.show_window();
    w.tabs()->setCurrentIndex(1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QPlainTextEdit* view = w.log_tab()->view();
    f.post(numbered_lines(1, 200));
    QScrollBar* bar = view->verticalScrollBar();
    // With no scroll range, value and maximum would both be 0 and the next check would prove
    // nothing.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    // The user reads an early line and selects it; the next line still brings the end in view
    // and leaves the selection alone.
    bar->setValue(0);
    QTextCursor selection(view->document()->findBlockByNumber(3));
    selection.select(QTextCursor::LineUnderCursor);
    view->setTextCursor(selection);
    f.post(numbered_lines(201, 201));
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(view->textCursor().selectedText().toStdString(), "[14:02:07] INFO line 4");
}

TEST(LogTab, LinesThatCameWhileHiddenAreScrolledToWhenShown) {
    // The window hidden in the tray, or open on another tab, while the lines arrive.
    for (const bool window_open : {false, true}) {
        WindowFixture f;
        auto& w = *f.window;
        if (window_open) {
            w.show_window();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        } else {
            w.tabs()->setCurrentIndex(1);
        }
        f.post(numbered_lines(1, 200));
        w.show_window();
        w.tabs()->setCurrentIndex(1);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        QScrollBar* bar = w.log_tab()->view()->verticalScrollBar();
        // An exposed window need not have its scroll range yet, so the test waits for one before
        // it compares the position.
        ASSERT_TRUE(f.spin_until([&] { return bar->maximum() > 0; })) << window_open;
        EXPECT_EQ(bar->value(), bar->maximum()) << window_open;
    }
}

TEST(LogTab, ARecordTheProgramLogsReachesTheTab) {
    WindowFixture f;
    logging::reset_for_tests();
    logging::attach_outlet(std::make_shared<BusLogHandler>(f.bus));
    // The destructor also runs when an ASSERT leaves the test early. Declared after f, it goes
    // first, so the reset happens while the fixture's bus still exists.
    struct Detach {
        ~Detach() { logging::reset_for_tests(); }
    } detach;
    f.controller->apply_preview(); // nothing previewed: one information line
    ASSERT_TRUE(f.spin_until([&] { return !view_lines(*f.window->log_tab()).empty(); }));
    const auto lines = view_lines(*f.window->log_tab());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[\d\d:\d\d:\d\d\] INFO apply preview: )"
                                                      R"(no pending plan)")))
        << lines[0];
}

} // namespace
} // namespace tolvane
