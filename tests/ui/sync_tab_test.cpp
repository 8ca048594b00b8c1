// The Sync tab driven through the window: plans and crate statuses arrive as the bus brings
// them, and the search, headings and banner buttons are used as a DJ uses them.
#include "engine/crates.h"
#include "ui/crate_table_model.h"
#include "ui/sync_rows.h"
#include "ui/sync_tab.h"
#include "ui_fixture.h"

#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using testing::WindowFixture;
using Pairs = std::vector<std::pair<std::string, int>>;
using Lines = std::vector<std::string>;

// A plan of `crates` crates (the report's crates when not given) with its report.
PlanReady plan_ready(PlanReport report, Warnings warnings = {}, std::string source = "preview",
                     int crates = -1) {
    // Only the plan's size is built with care. Its keys are invented names that match no crate in
    // the report, so the rows a test expects come from the report.
    CratePlan plan;
    // Deletions are left out of the default count because a deleted crate is not part of a plan:
    // seven_crates() gives 2 + 1 + 3 = 6 although the table shows seven rows. The sum must be
    // taken here, before the report is moved away below.
    const auto count = crates >= 0
                           ? static_cast<std::size_t>(crates)
                           : report.create.size() + report.update.size() + report.skip.size();
    for (std::size_t i = 0; i < count; ++i) {
        plan["crate " + std::to_string(i)] = {};
    }
    return PlanReady{std::make_shared<const CratePlan>(std::move(plan)),
                     std::make_shared<const PlanReport>(std::move(report)),
                     std::make_shared<const Warnings>(std::move(warnings)), std::move(source)};
}

// The rows in view as "name|tracks|status|note", top to bottom, as the view's model gives them.
Lines shown(const ui::SyncTab& tab) {
    // Reading goes through the view's model, so a hidden row is missing here and the order is the
    // one on screen.
    const QAbstractItemModel* m = tab.table()->model();
    Lines out;
    for (int r = 0; r < m->rowCount(); ++r) {
        std::string line;
        for (int c = 0; c < m->columnCount(); ++c) {
            // The separator goes before each cell but the first, so an empty note still leaves a
            // closing bar, as in "Deep.crate|4|Will create|".
            line += (c ? "|" : "") + m->index(r, c).data().toString().toStdString();
        }
        out.push_back(line);
    }
    return out;
}

// Just the first column, for tests that care about which rows are in view and in what order.
Lines names(const ui::SyncTab& tab) {
    const QAbstractItemModel* m = tab.table()->model();
    Lines out;
    for (int r = 0; r < m->rowCount(); ++r) {
        out.push_back(m->index(r, 0).data().toString().toStdString());
    }
    return out;
}

// The text colour of each row in view ("" for the default colour).
Lines colours(const ui::SyncTab& tab) {
    const QAbstractItemModel* m = tab.table()->model();
    Lines out;
    for (int r = 0; r < m->rowCount(); ++r) {
        // The colour is read from the Status cell. An invalid variant means the model sets no
        // brush, which is kept apart from an explicit colour.
        const QVariant brush = m->index(r, 2).data(Qt::ForegroundRole);
        out.push_back(brush.isValid() ? brush.value<QBrush>().color().name().toStdString() : "");
    }
    return out;
}

// Tests isHidden() and not isVisible(), because a child of a window that was never shown is not
// visible even when nothing hid it, and most tests here never show the window.
bool shown_now(const QWidget* w) {
    return !w->isHidden();
}

// Gives "" both for a hidden line and for a visible one without text, so a test expecting ""
// accepts either.
std::string empty_line(const ui::SyncTab& tab) {
    return shown_now(tab.empty_line()) ? tab.empty_line()->text().toStdString() : "";
}

// The position comes from the header's real geometry, so the window should be on screen first. The
// 10 pixels keep the click off the section's edge, where a drag would resize the column. The event
// goes to the viewport, which is the widget that receives a header's mouse input.
void click_heading(ui::SyncTab& tab, int column) {
    QHeaderView* header = tab.table()->horizontalHeader();
    const QPoint at(header->sectionViewportPosition(column) + 10, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

// 2 creates, 1 update, 3 skips and 1 delete, each list out of name order.
PlanReport seven_crates() {
    PlanReport report;
    report.create = Pairs{{"Deep.crate", 4}, {"Acid.crate", 9}};
    report.update = Pairs{{"House.crate", 12}};
    // Techno and Disco share the count 3, which gives the track sort a tie to break.
    report.skip = Pairs{{"Techno.crate", 3}, {"Disco.crate", 3}, {"Ambient.crate", 1}};
    // A deletion carries a name and no track count, so its row shows 0 tracks.
    report.delete_ = {"Old.crate"};
    return report;
}

TEST(SyncTab, StartsEmptyWithItsColumns) {
    WindowFixture f;
    auto& tab = *f.window->sync_tab();
    // The Sync tab must be the window's first page.
    EXPECT_EQ(f.window->tabs()->widget(0), &tab);
    Lines headings;
    for (int c = 0; c < 4; ++c) {
        headings.push_back(
            tab.table()->model()->headerData(c, Qt::Horizontal).toString().toStdString());
    }
    EXPECT_EQ(headings, (Lines{"Name", "Tracks", "Status", "Note"}));
    EXPECT_EQ(empty_line(tab), "No plan yet. Press Test or Sync now.");
    EXPECT_FALSE(shown_now(tab.preview_banner()));
    EXPECT_FALSE(shown_now(tab.changes_banner()));
    EXPECT_EQ(tab.caption()->text().toStdString(), "");
}

TEST(SyncTab, APreviewShowsEachGroupInOrderGreyWithTheBanner) {
    WindowFixture f;
    auto& tab = *f.window->sync_tab();
    // The order in this batch matters: the changes come first, so the banner they raise is there
    // for the plan to hide.
    f.post({ChangesDetected{}, plan_ready(seven_crates())});
    EXPECT_EQ(shown(tab), (Lines{"Deep.crate|4|Will create|", "Acid.crate|9|Will create|",
                                 "House.crate|12|Will update|", "Techno.crate|3|Will skip|",
                                 "Disco.crate|3|Will skip|", "Ambient.crate|1|Will skip|",
                                 "Old.crate|0|Will delete|"}));
    // A pending row is grey whatever its planned action, deletions included.
    EXPECT_EQ(colours(tab), Lines(7, "#666666"));
    EXPECT_TRUE(shown_now(tab.preview_banner()));
    EXPECT_FALSE(shown_now(tab.changes_banner())) << "a plan hides the changes banner";
    EXPECT_EQ(tab.caption()->text().toStdString(), "");
    EXPECT_EQ(empty_line(tab), "");
    EXPECT_EQ(tab.table()->model()->index(0, 1).data(Qt::TextAlignmentRole).toInt(),
              int(Qt::AlignRight | Qt::AlignVCenter))
        << "track counts stand right";
}

TEST(SyncTab, CrateStatusesShowEachActionInItsColour) {
    struct Case {
        const char* action;
        const char* text;
        const char* colour;
    };
    // The last case is an action the table has no wording for: it appears as it came, in the
    // default colour.
    const std::vector<Case> cases = {
        {"create", "Created", "#1e7a34"}, {"update", "Updated", "#1e7a34"},
        {"skip", "Skipped", "#2471a3"},   {"delete", "Deleted", "#b9770e"},
        {"error", "Error", "#b22222"},    {"moved", "moved", ""},
    };
    for (const auto& c : cases) {
        // A fresh window for each action keeps one case's status from colouring the next.
        WindowFixture f;
        auto& tab = *f.window->sync_tab();
        f.post({plan_ready(seven_crates(), {}, "sync")});
        // House.crate stands in row 2, after the two creates. The status brings 13 tracks against
        // the planned 12, so the row must take the new count as well as the new text; 3 and 7 are
        // its position and the total.
        f.post({CrateStatus{"House.crate", c.action, 13, 3, 7, "a message"}});
        const Lines rows = shown(tab);
        // Stops the test here if a row is missing, since the next lines index into the list.
        ASSERT_EQ(rows.size(), 7u) << c.action;
        EXPECT_EQ(rows[2], std::string("House.crate|13|") + c.text + "|a message") << c.action;
        EXPECT_EQ(colours(tab)[2], c.colour) << c.action;
        EXPECT_EQ(colours(tab)[0], "#666666") << c.action << ": other rows keep theirs";
    }
    // A crate that has no row gets one at the end, in its action's colour.
    WindowFixture f;
    auto& tab = *f.window->sync_tab();
    // The plan has seven rows and none is named Gone.crate, so this status has to append an
    // eighth.
    f.post(
        {plan_ready(seven_crates(), {}, "sync"), CrateStatus{"Gone.crate", "delete", 0, 8, 8, ""}});
    EXPECT_EQ(shown(tab).back(), "Gone.crate|0|Deleted|");
    EXPECT_EQ(colours(tab).back(), "#b9770e");
}

TEST(SyncTab, ProgressFollowsTheSyncPlanAndEachCrate) {
    WindowFixture f;
    auto& tab = *f.window->sync_tab();
    // The start alone sets the caption, before there is a plan or a row.
    f.post({SyncStarted{12}});
    EXPECT_EQ(tab.caption()->text().toStdString(), "0 / 12 crates");
    // The count 12 is passed explicitly so that the plan agrees with the start; the report alone
    // would give a plan of 6 crates.
    f.post({plan_ready(seven_crates(), {}, "sync", 12)});
    EXPECT_EQ(tab.caption()->text().toStdString(), "0 / 12 crates");
    // The caption is checked right after the post, but the bar is read only once queued events
    // have run.
    QCoreApplication::processEvents();
    EXPECT_EQ(tab.progress()->maximum(), 12);
    EXPECT_FALSE(shown_now(tab.preview_banner()));
    // The status says 5 of 13, and its total replaces the 12 the plan gave, in the caption and in
    // the bar's range.
    f.post({CrateStatus{"Acid.crate", "create", 9, 5, 13, ""}});
    EXPECT_EQ(tab.caption()->text().toStdString(), "5 / 13 crates");
    QCoreApplication::processEvents();
    EXPECT_EQ(tab.progress()->maximum(), 13);
    EXPECT_EQ(tab.progress()->value(), 5);
    // A status without a position leaves the progress where it was.
    f.post({CrateStatus{"Deep.crate", "error", 4, 0, 0, "disk full"}});
    // The status above carried 0 of 0. Taking it as a position would have put the progress back to
    // the start.
    EXPECT_EQ(tab.caption()->text().toStdString(), "5 / 13 crates");
    // The next preview empties the caption.
    f.post({plan_ready(seven_crates())});
    EXPECT_EQ(tab.caption()->text().toStdString(), "");
    QCoreApplication::processEvents();
    EXPECT_EQ(tab.progress()->value(), 0);
    EXPECT_EQ(tab.progress()->maximum(), 13) << "a reset keeps the range";
}

TEST(SyncTab, WarningsBecomeNotesOfTheCratesTheyName) {
    // Names a crate once with its ending and once without; only "Acid.crate" counts as a name.
    const std::string kept = "Kept Acid.crate as it is; acid was renamed";
    // One warning that names two crates must become a note on both rows.
    const std::string both = "House.crate and Acid.crate share tracks";
    const std::string comma = "Deep.crate, deep and DEEP collide";
    const std::string upper = "Techno.CRATE is not a crate name";
    const std::string twice = "Disco.crate replaces Disco.crate";
    WindowFixture f;
    auto& tab = *f.window->sync_tab();
    f.post({plan_ready(seven_crates(), {kept, both, comma, upper, twice})});
    const Lines rows = shown(tab);
    EXPECT_EQ(rows[0], "Deep.crate|4|Will create|") << "a name followed by a comma is no name";
    // Two warnings name Acid.crate, so its note is both texts in the order they came, joined by
    // one blank.
    EXPECT_EQ(rows[1], "Acid.crate|9|Will create|" + kept + " " + both);
    EXPECT_EQ(rows[2], "House.crate|12|Will update|" + both);
    EXPECT_EQ(rows[3], "Techno.crate|3|Will skip|") << "the ending is matched exactly";
    // The warning names Disco.crate twice, yet its text stands in the note once. parse_warning
    // itself returns both mentions, so the repeat is dropped after parsing.
    EXPECT_EQ(rows[4], "Disco.crate|3|Will skip|" + twice);
}

TEST(SyncRows, ParseWarningTakesBlankSeparatedWordsEndingInDotCrate) {
    struct Case {
        std::string warning;
        Lines names;
    };
    // Tabs and newlines part words as blanks do, and punctuation stays on its word: "Y.crate."
    // ends in a full stop and is no name, nor is "(X.crate)". Repeats are kept in order, and a
    // bare ".crate" is accepted.
    const std::vector<Case> cases = {
        {"Kept X.crate", {"X.crate"}},
        {"X.crate, renamed", {}},
        {"X.crate\tand\nY.crate.", {"X.crate"}},
        {"(X.crate)", {}},
        {"a.crate b.crate a.crate", {"a.crate", "b.crate", "a.crate"}},
        {".crate", {".crate"}},
        {"X.Crate", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ui::parse_warning(c.warning), c.names) << c.warning;
    }
}

TEST(SyncTab, SearchMatchesTheCellsAndNamesAndClearBringsNameOrder) {
    WindowFixture f;
    auto& tab = *f.window->sync_tab();
    PlanReport report = seven_crates();
    // "will up" is in this crate's name and in House.crate's status "Will update", so one search
    // has to look at both columns.
    report.create.push_back({"Will Upbeat.crate", 2});
    // The lower-case initial shows whether the order ignores case.
    report.create.push_back({"acid house.crate", 5});
    // The warning gives Disco.crate a note, the only place where "beside" can match.
    f.post({plan_ready(report, {"Disco.crate beside disco"})});
    struct Case {
        const char* typed;
        Lines names;
        const char* empty_line;
    };
    // Case and outer blanks are ignored, and "12" finds House.crate by its track count. The
    // results are sorted too: Will Upbeat.crate is a create and stands before House.crate in the
    // report, but comes after it here.
    const std::vector<Case> cases = {
        {"will up", {"House.crate", "Will Upbeat.crate"}, ""},
        {"WILL UP", {"House.crate", "Will Upbeat.crate"}, ""},
        {"  will up ", {"House.crate", "Will Upbeat.crate"}, ""},
        {"beside", {"Disco.crate"}, ""},
        {"12", {"House.crate"}, ""},
        {"acid", {"Acid.crate", "acid house.crate"}, ""},
        {"zzz", {}, "No crates match your search."},
    };
    for (const auto& c : cases) {
        // keyClicks adds to what the field holds, so it must be emptied before each case.
        tab.search()->clear();
        QTest::keyClicks(tab.search(), c.typed);
        EXPECT_EQ(names(tab), c.names) << c.typed;
        EXPECT_EQ(empty_line(tab), c.empty_line) << c.typed;
    }
    QTest::mouseClick(tab.clear_button(), Qt::LeftButton);
    EXPECT_EQ(tab.search()->text().toStdString(), "");
    // All nine rows are back, now in name order and no longer in the report's order. "acid
    // house.crate" comes last because "a" has a higher code point than "W".
    EXPECT_EQ(names(tab),
              (Lines{"Acid.crate", "Ambient.crate", "Deep.crate", "Disco.crate", "House.crate",
                     "Old.crate", "Techno.crate", "Will Upbeat.crate", "acid house.crate"}))
        << "code-point order: upper case first";
    EXPECT_EQ(empty_line(tab), "");
}

TEST(SyncTab, ClickingTracksTwiceSortsUpThenDownWithNameTiesAndSavesTheOrder) {
    WindowFixture f;
    auto& tab = *f.window->sync_tab();
    // click_heading needs section positions that are laid out, so this test shows the window and
    // waits for it to be exposed.
    f.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.window.get()));
    f.post({plan_ready(seven_crates())});
    click_heading(tab, 1);
    // The counts run 0, 1, 3, 3, 4, 9, 12, and the two crates with 3 tracks stand in name order.
    EXPECT_EQ(names(tab), (Lines{"Old.crate", "Ambient.crate", "Disco.crate", "Techno.crate",
                                 "Deep.crate", "Acid.crate", "House.crate"}));
    // Written once the order settles.
    EXPECT_TRUE(f.spin_until([] {
        // The setting is a pair of column key and ascending flag. It is read back from the stored
        // configuration, and the save comes after the click, so the test has to wait for it.
        return load_config()["ui"]["sort"] == nlohmann::ordered_json::parse(R"(["tracks", true])");
    }));
    click_heading(tab, 1);
    // Descending turns the ties as well: Techno.crate now comes before Disco.crate.
    EXPECT_EQ(names(tab), (Lines{"House.crate", "Acid.crate", "Deep.crate", "Techno.crate",
                                 "Disco.crate", "Ambient.crate", "Old.crate"}));
    // Written once the order settles.
    EXPECT_TRUE(f.spin_until([] {
        return load_config()["ui"]["sort"] == nlohmann::ordered_json::parse(R"(["tracks", false])");
    }));
    EXPECT_EQ(tab.table()->horizontalHeader()->sortIndicatorSection(), 1);
    EXPECT_EQ(tab.table()->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);

    // Note sorts nothing when clicked, and its heading shows no arrow.
    click_heading(tab, 3);
    // The rows, the window's sort column and the arrow must all still belong to Tracks after the
    // click on Note.
    EXPECT_EQ(names(tab).front(), "House.crate");
    EXPECT_EQ(f.window->sort_column(), "tracks");
    EXPECT_EQ(tab.table()->horizontalHeader()->sortIndicatorSection(), 1);

    // Another column starts ascending; a new plan comes in the saved order.
    click_heading(tab, 2);
    // Status sorts by its text: "Will create", "Will delete", "Will skip", "Will update". Within
    // one status the names ascend, so Acid.crate leads Deep.crate.
    EXPECT_EQ(names(tab), (Lines{"Acid.crate", "Deep.crate", "Old.crate", "Ambient.crate",
                                 "Disco.crate", "Techno.crate", "House.crate"}));
    // This second window gets its order from the settings text given here, not from the clicks
    // above. House.crate, with 12 tracks, must then lead as soon as the plan arrives.
    WindowFixture again(R"(  "ui": {"sort": ["tracks", false]})");
    again.post({plan_ready(seven_crates())});
    EXPECT_EQ(names(*again.window->sync_tab()).front(), "House.crate");
}

TEST(SyncTab, ARunningSyncNeitherResortsNorRefilters) {
    WindowFixture f(R"(  "ui": {"sort": ["status", true]})");
    auto& tab = *f.window->sync_tab();
    f.post({plan_ready(seven_crates(), {}, "sync")});
    // "will" is in the status of all seven planned rows, so the filter is active but hides nothing
    // yet.
    QTest::keyClicks(tab.search(), "will");
    const Lines before = names(tab);
    ASSERT_EQ(before.size(), 7u);
    // "Will skip" -> "Error": it would sort first now and no longer matches "will".
    f.post({CrateStatus{"Techno.crate", "error", 3, 1, 7, "locked"},
            CrateStatus{"Brand New.crate", "create", 1, 2, 7, ""}});
    // The expected rows are the old ones untouched plus the new crate at the end, although
    // "Created" does not match "will" and would sort nearer the top.
    Lines after = before;
    after.push_back("Brand New.crate");
    EXPECT_EQ(names(tab), after);

    // A row the search hides takes its status hidden and shows it once the search changes.
    tab.search()->setText("house");
    ASSERT_EQ(names(tab), Lines{"House.crate"});
    // The new note contains "house", so the row now matches the search, but it has to stay hidden
    // until the search text changes.
    f.post({CrateStatus{"Acid.crate", "create", 10, 3, 7, "acid house"}});
    EXPECT_EQ(names(tab), Lines{"House.crate"});
    // Any change of text filters and sorts again. Acid.crate matches by its note and comes first
    // because "Created" sorts before "Will update".
    tab.search()->setText("hous");
    EXPECT_EQ(names(tab), (Lines{"Acid.crate", "House.crate"}));
    EXPECT_EQ(shown(tab)[0], "Acid.crate|10|Created|acid house");
}

TEST(SyncTab, DiscardEmptiesTheTableAndTheCaption) {
    struct Case {
        const char* search;
        const char* empty_line;
    };
    const std::vector<Case> cases = {
        {"", "No plan yet. Press Test or Sync now."},
        {"deep", "No crates match your search."},
    };
    for (const auto& c : cases) {
        WindowFixture f;
        auto& tab = *f.window->sync_tab();
        // The search is set before a plan exists, so the second case also covers a plan arriving
        // while a search is in place.
        tab.search()->setText(c.search);
        // A sync with one finished crate and then a preview: the last plan must replace the rows
        // the sync left, and its banner offers the discard.
        f.post({plan_ready(seven_crates(), {}, "sync", 7),
                CrateStatus{"Deep.crate", "create", 4, 1, 7, ""}, plan_ready(seven_crates())});
        // "deep" would match one row, but an arriving plan is not filtered by the search already
        // typed.
        ASSERT_EQ(names(tab).size(), 7u) << "a new plan shows all its rows";
        // A preview leaves the caption empty, so this start fills it and gives the discard
        // something to empty.
        f.post({SyncStarted{7}});
        QTest::mouseClick(tab.discard_button(), Qt::LeftButton);
        EXPECT_TRUE(names(tab).empty()) << c.search;
        // The model's index of rows must be emptied along with the view, or a later search could
        // bring discarded rows back.
        EXPECT_EQ(tab.model().indexed(), 0u) << c.search;
        EXPECT_FALSE(shown_now(tab.preview_banner())) << c.search;
        EXPECT_EQ(tab.caption()->text().toStdString(), "") << c.search;
        EXPECT_EQ(empty_line(tab), c.empty_line) << c.search;
        // Nothing that the search hid comes back.
        tab.clear_search();
        EXPECT_TRUE(names(tab).empty()) << c.search;
    }
}

TEST(SyncTab, BannersStandAboveTheTableTheLatestNextToIt) {
    WindowFixture f;
    auto& tab = *f.window->sync_tab();
    // In a vertical box a lower index stands higher, so the indexes below tell the order on
    // screen.
    auto* layout = static_cast<QVBoxLayout*>(tab.layout());
    // The plan has to come first here, because a plan hides the changes banner.
    f.post({plan_ready(seven_crates()), ChangesDetected{}});
    ASSERT_TRUE(shown_now(tab.preview_banner()));
    ASSERT_TRUE(shown_now(tab.changes_banner()));
    const int table = layout->indexOf(tab.table());
    // The changes came last, so their banner takes the place right above the table and pushes the
    // preview banner one up.
    EXPECT_EQ(layout->indexOf(tab.changes_banner()), table - 1);
    EXPECT_EQ(layout->indexOf(tab.preview_banner()), table - 2);

    // The changes banner's Sync now is the window's command; its preview settles it.
    QTest::mouseClick(tab.changes_sync_button(), Qt::LeftButton);
    // The click only marks a sync as pending. The mark goes when the preview it asked for has
    // arrived, and that plan hides the changes banner as any other does, hence the wait before the
    // last check.
    EXPECT_TRUE(f.window->pending_sync());
    ASSERT_TRUE(f.spin_until([&] { return !f.window->pending_sync(); }));
    EXPECT_FALSE(shown_now(tab.changes_banner()));
}

// ---- the end of Sync now, on the real controller and library ----

TEST(SyncTab, SyncNowWithoutDeletionsAppliesAtOnce) {
    WindowFixture f;
    auto& w = *f.window;
    // Runs the real path from scan to written crate. The fixture's music folder yields one crate,
    // A.crate, with one track.
    w.on_sync_now();
    ASSERT_TRUE(
        f.spin_until([&] { return f.app.tree.exists("serato/_Serato_/Subcrates/A.crate"); }));
    // With nothing to delete, the window must not ask a question.
    EXPECT_TRUE(w.asked.empty());
    // The file can exist before its status has reached the tab, so the row is awaited separately.
    ASSERT_TRUE(f.spin_until([&] {
        return names(*w.sync_tab()) == Lines{"A.crate"} &&
               shown(*w.sync_tab())[0] == "A.crate|1|Created|";
    }));
    EXPECT_FALSE(shown_now(w.sync_tab()->preview_banner()));
}

TEST(SyncTab, SyncNowListsDeletionsInCodePointOrderAndDecliningKeepsThePreview) {
    WindowFixture f;
    for (const char* name : {"b.crate", "A.crate"}) {
        f.app.tree.write(std::string("serato/_Serato_/Subcrates/") + name,
                         build_crate_bytes({"x.mp3"}));
    }
    // The stored manifest out of order: the report lists b.crate first.
    f.records->set_state_value("manifest", nlohmann::ordered_json::array({"b.crate", "A.crate"}));
    // The music moved to another folder, so neither stale crate is planned.
    std::filesystem::remove(f.app.tree.path("music/A/a1.mp3"));
    // With A's only track gone and one added under C, the plan creates C.crate and leaves A.crate
    // and b.crate as deletions.
    f.app.tree.write("music/C/c1.mp3", "audio");
    auto& w = *f.window;
    auto& tab = *w.sync_tab();
    // The window's question will be answered with no. This must be set before the sync starts.
    w.answer_yes = false;
    w.on_sync_now();
    ASSERT_TRUE(f.spin_until([&] { return !w.asked.empty(); }));
    EXPECT_EQ(w.asked[0].first.toStdString(), "Confirm sync");
    // The question sorts the names by code point, so "A" comes before "b", whereas the table below
    // keeps the report's order with b.crate first.
    EXPECT_EQ(w.asked[0].second.toStdString(),
              "This sync deletes 2 crate(s) no longer in your music folders:\n\nA.crate\nb.crate"
              "\n\nRun the sync now?");
    // Nothing signals that a sync did not run, so the test gives a wrongly started one time to
    // show itself before it checks the rows and files.
    QTest::qWait(300);
    EXPECT_EQ(shown(tab), (Lines{"C.crate|1|Will create|", "b.crate|0|Will delete|",
                                 "A.crate|0|Will delete|"}));
    // The rows stay as planned after a no, but this plan came from a sync and so brings no preview
    // banner with its Apply button.
    EXPECT_FALSE(shown_now(tab.preview_banner()));
    EXPECT_TRUE(f.app.tree.exists("serato/_Serato_/Subcrates/b.crate")) << "declined: nothing";
    EXPECT_EQ(w.asked.size(), 1u);
}

TEST(SyncTab, ApplyNowRunsThePreviewedPlan) {
    WindowFixture f;
    auto& w = *f.window;
    auto& tab = *w.sync_tab();
    w.on_test();
    // The banner is the sign that the preview has arrived; the rows are read only after it.
    ASSERT_TRUE(f.spin_until([&] { return shown_now(tab.preview_banner()); }));
    EXPECT_EQ(shown(tab), Lines{"A.crate|1|Will create|"});
    EXPECT_FALSE(f.app.tree.exists("serato/_Serato_/Subcrates/A.crate"))
        << "a preview writes nothing";
    QTest::mouseClick(tab.apply_button(), Qt::LeftButton);
    // The banner goes with the click itself, before the sync has written anything.
    EXPECT_FALSE(shown_now(tab.preview_banner()));
    ASSERT_TRUE(
        f.spin_until([&] { return f.app.tree.exists("serato/_Serato_/Subcrates/A.crate"); }));
    // The caption is awaited on its own, since the written file does not mean the last status has
    // arrived.
    ASSERT_TRUE(f.spin_until([&] { return tab.caption()->text() == "1 / 1 crates"; }));
}

// ---- the order of a sorted column ----

TEST(CrateTableModel, SortPutsNumbersBeforeTextsAndDescendingTurnsTheWholeOrder) {
    // The model works without a window or a view, so its order can be checked row by row.
    ui::CrateTableModel model;
    // Notes as a sync's messages leave them: numbers, texts, an empty one, equal ones.
    model.append({{"e.crate", 0, "error", "10"},
                  {"D.crate", 0, "error", "9"},
                  {"c.crate", 0, "error", "beta"},
                  {"B.crate", 0, "error", "Alpha"},
                  {"a.crate", 0, "error", "alpha"},
                  {"f.crate", 0, "error", ""},
                  {"g.crate", 0, "error", "007"},
                  {"h.crate", 0, "error", "-3"}});
    auto order = [&] {
        Lines out;
        for (int r = 0; r < model.shown(); ++r) {
            out.push_back(model.shown_row(r).fname);
        }
        return out;
    };
    model.sort_view(ui::Column::note, true);
    // Digits alone count as numbers and sort by value: 007, 9, 10. The empty note and "-3" are
    // texts and follow them. "alpha" and "Alpha" are equal because case is ignored; their names
    // break the tie, also without case, so a.crate comes before B.crate.
    EXPECT_EQ(order(), (Lines{"g.crate", "D.crate", "e.crate", "f.crate", "h.crate", "a.crate",
                              "B.crate", "c.crate"}));
    model.sort_view(ui::Column::note, false);
    // An exact mirror of the ascending list: the numbers move to the end and the tied pair turns
    // round.
    EXPECT_EQ(order(), (Lines{"c.crate", "B.crate", "a.crate", "h.crate", "f.crate", "e.crate",
                              "D.crate", "g.crate"}));
    // Equal keys keep the order they had: the same name twice stays as it came.
    ui::CrateTableModel twins;
    twins.append({{"x.crate", 1, "pending", "first"}, {"x.crate", 1, "pending", "second"}});
    // Both rows tie on tracks and on name. Descending must compare the other way round and not
    // reverse a sorted list, which would put "second" on top.
    twins.sort_view(ui::Column::tracks, false);
    EXPECT_EQ(twins.shown_row(0).note, "first");
    EXPECT_EQ(twins.shown_row(1).note, "second");
    // The search keeps only the row its name now points at.
    twins.filter("");
    // The two rows share one name in the index and the later one holds it, so even an empty
    // search, which hides nothing by its text, brings back one row.
    ASSERT_EQ(twins.shown(), 1);
    EXPECT_EQ(twins.shown_row(0).note, "second");
}

} // namespace
} // namespace tolvane
