/*
 * Checks how duplicate track references are chosen, shown and removed: first the rule functions
 * alone, then the tab with scan results posted to it, and last real crates and music files behind
 * the running controller. A scan yields groups, a group may get a kept track by default or by the
 * user's toggle, and removal drops the references still marked. The window records the questions
 * and messages it would show. Engine work finishes later, so those tests spin until a hint, status
 * text or group count shows the result before they read the crates.
 */
#include "base/paths.h"
#include "base/text.h"
#include "engine/crates.h"
#include "engine/sync/plan.h"
#include "ui/duplicates_tab.h"
#include "ui/sync_tab.h"
#include "ui_fixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeView>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace tolvane {
namespace {

using testing::WindowFixture;

// Leaving the size out means it is unknown, which the rules treat differently from a known size of
// zero.
TrackRef ref(const std::string& crate, const std::string& path,
             std::optional<std::uint64_t> size = std::nullopt) {
    return {crate, path, size};
}

// The default matchers include "filename_size", which is enough for the tab to mark a default.
// Pass only "filename" or "normalized" to get a group with nothing marked.
DuplicateGroup group(std::vector<TrackRef> tracks, std::vector<std::string> matchers = {
                                                       "filename", "filename_size", "normalized"}) {
    return {std::move(matchers), std::move(tracks)};
}

DuplicatesScanned scanned(std::vector<DuplicateGroup> groups) {
    return {std::make_shared<const std::vector<DuplicateGroup>>(std::move(groups))};
}

// The window on its Duplicates tab, on screen so rows can be clicked.
struct DuplicatesFixture : WindowFixture {
    // Index 3 is the Duplicates tab. The window must be exposed before rows are clicked, since the
    // clicks go to positions in the viewport. A constructor cannot use ASSERT, so a failed wait is
    // reported and the test goes on.
    DuplicatesFixture() {
        window->show_window();
        window->tabs()->setCurrentIndex(3);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // The tab is reached through the window, so this must not be called once a test has reset the
    // window.
    ui::DuplicatesTab& tab() { return *window->duplicates_tab(); }

    // Searches the groups and then their tracks for the identifier kept in column 0 under ID_ROLE.
    // An identifier that no row has gives an invalid index, which callers must check.
    QModelIndex find(const std::string& id) {
        QAbstractItemModel* m = tab().view()->model();
        for (int g = 0; g < m->rowCount(); ++g) {
            const QModelIndex gi = m->index(g, 0);
            if (gi.data(ui::DuplicatesTab::ID_ROLE).toString().toStdString() == id) {
                return gi;
            }
            for (int t = 0; t < m->rowCount(gi); ++t) {
                const QModelIndex ti = m->index(t, 0, gi);
                if (ti.data(ui::DuplicatesTab::ID_ROLE).toString().toStdString() == id) {
                    return ti;
                }
            }
        }
        return {};
    }
    // Clicks the row with that identifier, as the user selects it.
    void click(const std::string& id) {
        const QModelIndex index = find(id);
        // A failed ASSERT leaves only this method. The test that called it goes on, with the
        // selection as it was.
        ASSERT_TRUE(index.isValid()) << id;
        QTreeView* view = tab().view();
        // A row outside the visible part has no clickable place in the viewport, so it is scrolled
        // into view before its rectangle is taken.
        view->scrollTo(index);
        // The click aims at column 1, clear of the expand arrow that the tree draws in column 0.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(index.siblingAtColumn(1)).center());
        ASSERT_EQ(view->selectionModel()->selectedRows().size(), 1) << id;
    }
    void toggle() { QTest::mouseClick(tab().toggle_button(), Qt::LeftButton); }

    // "id | track | crate | status colour" for every track row, "id | group text" for a group.
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        QAbstractItemModel* m = tab().view()->model();
        auto cell = [](const QModelIndex& i) { return i.data().toString().toStdString(); };
        for (int g = 0; g < m->rowCount(); ++g) {
            const QModelIndex gi = m->index(g, 0);
            out.push_back(gi.data(ui::DuplicatesTab::ID_ROLE).toString().toStdString() + " | " +
                          cell(gi));
            // Reading the rows also checks that each group is expanded, so a tab that left one
            // collapsed would fail here.
            EXPECT_TRUE(tab().view()->isExpanded(gi)) << g;
            for (int t = 0; t < m->rowCount(gi); ++t) {
                const QModelIndex ti = m->index(t, 0, gi);
                const std::string colour = m->index(t, 3, gi)
                                               .data(Qt::ForegroundRole)
                                               .value<QColor>()
                                               .name()
                                               .toStdString();
                // Column 3, the status, sets the colour that the other three columns are compared
                // with.
                for (int c = 0; c < 3; ++c) {
                    EXPECT_EQ(m->index(t, c, gi)
                                  .data(Qt::ForegroundRole)
                                  .value<QColor>()
                                  .name()
                                  .toStdString(),
                              colour)
                        << "the whole row has its status's colour";
                }
                out.push_back(ti.data(ui::DuplicatesTab::ID_ROLE).toString().toStdString() + " | " +
                              cell(m->index(t, 1, gi)) + " | " + cell(m->index(t, 2, gi)) + " | " +
                              cell(m->index(t, 3, gi)) + " " + colour);
            }
        }
        return out;
    }
    // The number g must be that of an existing group. In a Qt model an invalid parent stands for
    // the root, so a wrong number would read group rows as if they were tracks.
    std::vector<std::string> statuses(int g) {
        std::vector<std::string> out;
        QAbstractItemModel* m = tab().view()->model();
        const QModelIndex gi = m->index(g, 0);
        for (int t = 0; t < m->rowCount(gi); ++t) {
            out.push_back(m->index(t, 3, gi).data().toString().toStdString());
        }
        return out;
    }
};

// ---- the rules, without widgets ----

TEST(DuplicateRules, LargestTrackIsTheDefaultKeep) {
    // An unset optional stands for a file whose size the scan could not tell.
    const std::optional<std::uint64_t> unknown;
    struct Case {
        const char* name;
        std::vector<std::optional<std::uint64_t>> sizes;
        std::optional<std::size_t> expected;
    };
    // The expected value is a position in the group. Ties go to the earlier track: in {3, 9,
    // unknown, 9, 4} both nines are the greatest, and position 1 wins over position 3.
    const std::vector<Case> cases = {
        {"equal sizes around an unknown: the first", {5000000, unknown, 5000000}, 0},
        {"no size known: the first", {unknown, unknown, unknown}, 0},
        {"an unknown size ranks below a small known one", {unknown, 1}, 1},
        {"a known size of zero beats an unknown one", {unknown, 0, unknown}, 1},
        {"the greatest, wherever it stands", {3, 9, unknown, 9, 4}, 1},
        {"no tracks", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        DuplicateGroup g;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            g.tracks.push_back(ref("C" + std::to_string(i), "a.mp3", c.sizes[i]));
        }
        EXPECT_EQ(ui::largest_track(g), c.expected) << c.name;
    }
}

TEST(DuplicateRules, GroupTextAndItemIds) {
    // The name shown is the last part of the first track's path, whatever the other tracks are
    // called: "House/Deep/a b.mp3" gives "a b.mp3". The next case shows that backslashes separate
    // parts as well.
    EXPECT_EQ(ui::duplicate_group_text(
                  group({ref("A", "House/Deep/a b.mp3"), ref("B", "x.mp3"), ref("C", "y.mp3")},
                        {"filename", "filename_size", "normalized"})),
              "3 tracks - a b.mp3  [filename, filename_size, normalized]");
    EXPECT_EQ(ui::duplicate_group_text(
                  group({ref("A", "E:\\Music\\a.mp3"), ref("B", "a.mp3")}, {"filename"})),
              "2 tracks - a.mp3  [filename]");
    // An empty group has no first track to take a name from, so a question mark stands in.
    EXPECT_EQ(ui::duplicate_group_text(group({}, {})), "0 tracks - ?  []");

    using Parsed = std::pair<std::size_t, std::optional<std::size_t>>;
    EXPECT_EQ(ui::duplicate_item_id(12), "dup-g12");
    EXPECT_EQ(ui::duplicate_item_id(3, 10), "dup-g3-t10");
    // A group's identifier parses to its number alone, a track's to both numbers. The tab can thus
    // tell from the identifier which kind of row is selected.
    EXPECT_EQ(ui::parse_duplicate_item_id("dup-g12"), Parsed(12, std::nullopt));
    EXPECT_EQ(ui::parse_duplicate_item_id("dup-g3-t10"), Parsed(3, 10));
    // These cover a missing number, letters in place of digits, a track part without its number,
    // another prefix and a negative number. Each must give no result at all, not a half-read one.
    for (const char* bad : {"", "dup-g", "dup-gx", "dup-g1-t", "dup-g1-tx", "grp-g1", "dup-g-1"}) {
        EXPECT_EQ(ui::parse_duplicate_item_id(bad), std::nullopt) << bad;
    }
}

TEST(DuplicateRules, RemovalsListCratesInTheOrderFirstMet) {
    const std::vector<DuplicateGroup> groups = {
        group({ref("A", "p1"), ref("C", "p1"), ref("B", "p1")}),
        group({ref("B", "p2"), ref("A", "p2"), ref("C", "p2")}),
    };
    // The kept pairs line up with the groups by position. Group 0 keeps A, so C and then B are
    // met; group 1 keeps B, which adds A and gives C its second path. Hence the order C, B, A.
    const Removals removals =
        ui::duplicate_removals(groups, {ui::KeepPair{"A", "p1"}, ui::KeepPair{"B", "p2"}});
    EXPECT_EQ(removals.keys(), (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_EQ(removals.at("C"), (std::vector<std::string>{"p1", "p2"}));
    EXPECT_EQ(removals.at("B"), (std::vector<std::string>{"p1"}));
    EXPECT_EQ(removals.at("A"), (std::vector<std::string>{"p2"}));
    // A group with no kept track, or none given, loses nothing.
    const Removals second_only =
        ui::duplicate_removals(groups, {std::nullopt, ui::KeepPair{"B", "p2"}});
    EXPECT_EQ(second_only.keys(), (std::vector<std::string>{"A", "C"}));
    // The list of kept pairs may be shorter than the list of groups; a group past its end counts
    // as having no kept track.
    EXPECT_TRUE(ui::duplicate_removals(groups, {}).empty());
}

// ---- the tab ----

TEST(DuplicatesTab, StartsWithItsHintAndNote) {
    DuplicatesFixture f;
    EXPECT_EQ(f.tab().hint()->text().toStdString(), "No scan yet. Click 'Scan for duplicates'.");
    EXPECT_EQ(f.tab().note()->text().toStdString(),
              "Rewrites crates only - music files are never deleted.");
    EXPECT_EQ(f.tab().note()->styleSheet().toStdString(), "color: #666666;");
    std::vector<std::string> headings;
    // The headings come from the model, so they are there before any scan has filled it.
    for (int c = 0; c < f.tab().view()->model()->columnCount(); ++c) {
        headings.push_back(
            f.tab().view()->model()->headerData(c, Qt::Horizontal).toString().toStdString());
    }
    EXPECT_EQ(headings, (std::vector<std::string>{"Group", "Track", "Crate", "Status"}));
    EXPECT_TRUE(f.rows().empty());
}

TEST(DuplicatesTab, ShowsEachGroupWithItsDefaultKeep) {
    DuplicatesFixture f;
    // In the first group two tracks tie at 5000000 bytes and the earlier one is kept; the unknown
    // size loses. The second group is linked by "normalized" alone, so both of its tracks show
    // keep.
    f.post({scanned({
        group({ref("House", "House/a.mp3", 5000000), ref("Mix", "Mix/a.mp3"),
               ref("Old", "Old/a.mp3", 5000000)},
              {"filename", "filename_size", "normalized"}),
        group({ref("House", "House/b.mp3"), ref("Mix", "b (1).mp3")}, {"normalized"}),
    })});
    EXPECT_EQ(f.rows(), (std::vector<std::string>{
                            "dup-g0 | 3 tracks - a.mp3  [filename, filename_size, normalized]",
                            "dup-g0-t0 | House/a.mp3 | House | keep #1e7a34",
                            "dup-g0-t1 | Mix/a.mp3 | Mix | remove #666666",
                            "dup-g0-t2 | Old/a.mp3 | Old | remove #666666",
                            "dup-g1 | 2 tracks - b.mp3  [normalized]",
                            "dup-g1-t0 | House/b.mp3 | House | keep #1e7a34",
                            "dup-g1-t1 | b (1).mp3 | Mix | keep #1e7a34",
                        }));
    EXPECT_EQ(f.tab().hint()->text().toStdString(), "");

    // A later scan replaces the groups and the choices.
    f.post({scanned({group({ref("X", "c.mp3"), ref("Y", "c.mp3", 1)})})});
    // The size of X's track is unknown and Y's is 1 byte, so Y is kept. Numbering starts again at
    // dup-g0, so an identifier from an earlier scan must not be reused.
    EXPECT_EQ(f.rows(), (std::vector<std::string>{
                            "dup-g0 | 2 tracks - c.mp3  [filename, filename_size, normalized]",
                            "dup-g0-t0 | c.mp3 | X | remove #666666",
                            "dup-g0-t1 | c.mp3 | Y | keep #1e7a34",
                        }));
}

TEST(DuplicatesTab, ToggleMakesARemovedTrackTheKeptOneAndBack) {
    DuplicatesFixture f;
    // With sizes 10, 20 and 5 the default keep of the first group is B, at position 1. In the
    // second no size is known, so the first track is kept.
    f.post({scanned({
        group({ref("A", "a.mp3", 10), ref("B", "a.mp3", 20), ref("C", "a.mp3", 5)}),
        group({ref("A", "b.mp3"), ref("B", "b.mp3")}),
    })});
    ASSERT_EQ(f.statuses(0), (std::vector<std::string>{"remove", "keep", "remove"}));

    f.click("dup-g0-t2");
    f.toggle();
    EXPECT_EQ(f.statuses(0), (std::vector<std::string>{"remove", "remove", "keep"}));
    // Row 0 is the group itself, so its track 2 stands at index 3.
    EXPECT_EQ(f.rows()[3], "dup-g0-t2 | a.mp3 | C | keep #1e7a34");
    // A toggle clears the selection, which is why each further toggle in these tests needs a new
    // click.
    EXPECT_TRUE(f.tab().view()->selectionModel()->selectedRows().isEmpty());
    EXPECT_EQ(f.statuses(1), (std::vector<std::string>{"keep", "remove"})) << "other groups stay";

    // The kept track again: back to the largest.
    f.click("dup-g0-t2");
    // Toggling the track the user chose takes the choice back, so B, the largest at 20 bytes, is
    // kept again rather than nothing.
    f.toggle();
    EXPECT_EQ(f.statuses(0), (std::vector<std::string>{"remove", "keep", "remove"}));
    // The default itself: nothing changes.
    f.click("dup-g0-t1");
    f.toggle();
    EXPECT_EQ(f.statuses(0), (std::vector<std::string>{"remove", "keep", "remove"}));
    // A toggle that changes nothing is silent, as a track was selected.
    EXPECT_TRUE(f.window->informed.empty());
}

// Only the same name and size, or the same content, says two references are one song.
TEST(DuplicatesTab, GroupsOnlyANameLinksHaveNothingMarkedUntilATrackIsPicked) {
    // Each case pairs the matchers with the expected statuses for sizes 10, 20 and 5.
    // "filename_size" or "content" among the matchers is enough to mark all but the largest;
    // without either, all three tracks show keep.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{"normalized"}, {"keep", "keep", "keep"}},
        {{"filename", "normalized"}, {"keep", "keep", "keep"}},
        {{"filename"}, {"keep", "keep", "keep"}},
        {{"filename", "filename_size", "normalized"}, {"remove", "keep", "remove"}},
        {{"content"}, {"remove", "keep", "remove"}},
        {{"content", "normalized"}, {"remove", "keep", "remove"}},
    };
    for (const auto& [matchers, statuses] : cases) {
        DuplicatesFixture f;
        // A fresh fixture for each case keeps one case's choices out of the next.
        f.post({scanned({group(
            {ref("A", "01.mp3", 10), ref("B", "01.mp3", 20), ref("C", "01.mp3", 5)}, matchers)})});
        EXPECT_EQ(f.statuses(0), statuses) << text::join(matchers, ",");
    }
    DuplicatesFixture f;
    f.post({scanned({group({ref("A", "01.mp3", 10), ref("B", "01.mp3", 20)}, {"normalized"}),
                     group({ref("A", "b.mp3", 1), ref("C", "b.mp3", 1)}, {"normalized"})})});
    // With nothing marked there is nothing to confirm, so the tab shows a message instead of the
    // question.
    QTest::mouseClick(f.tab().remove_button(), Qt::LeftButton);
    EXPECT_TRUE(f.window->asked.empty());
    ASSERT_EQ(f.window->informed.size(), 1u);
    EXPECT_EQ(f.window->informed[0].second.toStdString(), "Nothing marked for removal.");
    // Picking a track keeps it and marks the rest; picking it again marks nothing again.
    f.click("dup-g0-t0");
    f.toggle();
    EXPECT_EQ(f.statuses(0), (std::vector<std::string>{"keep", "remove"}));
    EXPECT_EQ(f.statuses(1), (std::vector<std::string>{"keep", "keep"}));
    // Only the first group has a kept track now, so the count is B's single reference. The second
    // group still adds nothing.
    QTest::mouseClick(f.tab().remove_button(), Qt::LeftButton);
    ASSERT_EQ(f.window->asked.size(), 1u);
    EXPECT_NE(f.window->asked[0].second.toStdString().find("Remove 1 duplicate track reference(s) "
                                                           "from 1 crate(s)?"),
              std::string::npos);
    // Here taking the choice back leaves no kept track, since a group linked only by name has no
    // default to return to.
    f.click("dup-g0-t0");
    f.toggle();
    EXPECT_EQ(f.statuses(0), (std::vector<std::string>{"keep", "keep"}));
    EXPECT_TRUE(ui::duplicate_removals(f.tab().groups(), f.tab().keep()).empty());
}

TEST(DuplicatesTab, ToggleWithoutATrackSelected) {
    DuplicatesFixture f;
    // No groups at all: nothing happens, not even a message.
    f.toggle();
    EXPECT_TRUE(f.window->informed.empty());

    // B has the only known size, 3, so it is the kept one, and the statuses read remove, keep from
    // the start.
    f.post({scanned({group({ref("A", "a.mp3"), ref("B", "a.mp3", 3)})})});
    f.toggle();
    ASSERT_EQ(f.window->informed.size(), 1u);
    EXPECT_EQ(f.window->informed[0].first.toStdString(), "Tolvane");
    EXPECT_EQ(f.window->informed[0].second.toStdString(), "Select a duplicate track first.");

    // The identifier of a group row has no track part. The toggle ignores it without a word,
    // unlike an empty selection, which brings the message.
    f.click("dup-g0");
    f.toggle();
    EXPECT_EQ(f.window->informed.size(), 1u) << "a group row selected: no message";
    EXPECT_EQ(f.statuses(0), (std::vector<std::string>{"remove", "keep"}));
}

TEST(DuplicatesTab, RemoveMarkedAsksWithTheCounts) {
    struct Case {
        const char* name;
        std::vector<DuplicateGroup> groups;
        int crates;
    };
    // Two groups of two with the default keeps: 2 references, from as many crates as they lie in.
    const std::vector<Case> cases = {
        {"two crates",
         {group({ref("A", "a.mp3", 9), ref("B", "a.mp3", 1)}),
          group({ref("A", "b.mp3", 9), ref("C", "b.mp3", 1)})},
         2},
        {"one crate",
         {group({ref("A", "a.mp3", 9), ref("B", "a.mp3", 1)}),
          group({ref("C", "b.mp3", 9), ref("B", "b.mp3", 1)})},
         1},
    };
    for (const auto& c : cases) {
        DuplicatesFixture f;
        f.post({scanned(c.groups)});
        QTest::mouseClick(f.tab().remove_button(), Qt::LeftButton);
        ASSERT_EQ(f.window->asked.size(), 1u) << c.name;
        EXPECT_EQ(f.window->asked[0].first.toStdString(), "Remove duplicates") << c.name;
        EXPECT_EQ(f.window->asked[0].second.toStdString(),
                  "Remove 2 duplicate track reference(s) from " + std::to_string(c.crates) +
                      " crate(s)?\n\nCrate files are rewritten; your music files are never "
                      "touched.")
            << c.name;
    }
}

TEST(DuplicatesTab, NothingMarkedWhenEveryReferenceIsTheKeptOne) {
    // One crate that lists the same path twice: both references are the kept pair.
    DuplicatesFixture f;
    // Removal compares crate and path, not the position in the group. The second reference equals
    // the kept pair and is therefore not marked either.
    f.post({scanned({group({ref("A", "a.mp3"), ref("A", "a.mp3")})})});
    QTest::mouseClick(f.tab().remove_button(), Qt::LeftButton);
    EXPECT_TRUE(f.window->asked.empty());
    ASSERT_EQ(f.window->informed.size(), 1u);
    EXPECT_EQ(f.window->informed[0].second.toStdString(), "Nothing marked for removal.");
}

// ---- on the real engine ----

// Crates whose references overlap, over real music files, stored as a sync stores them.
struct Library {
    // The library borrows the fixture's tree and must not outlive the fixture. The music root is
    // worked out from the Subcrates folder and used for every stored path, so expected paths have
    // the form the engine writes.
    explicit Library(WindowFixture& f) : tree(f.app.tree) {
        const std::string subcrates = paths::from_fs(tree.path("serato/_Serato_/Subcrates"));
        music_root = serato_music_root(subcrates);
        // The two a.mp3 share a name but not a size, 5 bytes against 15. The files b.mp3 and c.mp3
        // share a size of 4 bytes but neither name nor content.
        tree.write("music/House/a.mp3", "small");
        tree.write("music/Other/a.mp3", "the larger copy");
        tree.write("music/B/b.mp3", "bbbb");
        tree.write("music/C/c.mp3", "cccc");
    }
    // Takes a path below music/ and returns it as a crate stores it. Comparing with the plain path
    // would not match what tracks_of reads.
    std::string stored(const std::string& rel) const {
        return to_serato_path(paths::from_fs(tree.path("music/" + rel)), music_root);
    }
    // Writes the crate file directly, with no sync involved, so it stands for a crate the user
    // made in Serato.
    void crate(const std::string& name, const std::vector<std::string>& rels) const {
        std::vector<std::string> tracks;
        for (const auto& r : rels) {
            tracks.push_back(stored(r));
        }
        tree.write("serato/_Serato_/Subcrates/" + name + ".crate", build_crate_bytes(tracks));
    }
    // Reads the file anew at each call, so the result shows what is on disk and not what the tab
    // believes.
    std::vector<std::string> tracks_of(const std::string& name) const {
        return read_crate_paths(
            paths::from_fs(tree.path("serato/_Serato_/Subcrates/" + name + ".crate")));
    }
    const testing::TempTree& tree;
    std::string music_root;
};

TEST(DuplicatesTab, ScanWithoutDuplicatesSaysSoAndRemoveDoesNothing) {
    DuplicatesFixture f;
    Library lib(f);
    lib.crate("House", {"House/a.mp3"});
    // Both files are 4 bytes long, so this also shows that an equal size alone does not pair two
    // tracks.
    lib.crate("B", {"B/b.mp3", "C/c.mp3"});
    QTest::mouseClick(f.tab().scan_button(), Qt::LeftButton);
    ASSERT_TRUE(f.spin_until(
        [&] { return f.tab().hint()->text() == "No duplicates found in the current crates."; }));
    EXPECT_TRUE(f.rows().empty());
    // After a scan that found no groups, both buttons stay silent: neither "Nothing marked for
    // removal." nor the request to select a track appears.
    QTest::mouseClick(f.tab().remove_button(), Qt::LeftButton);
    f.toggle();
    EXPECT_TRUE(f.window->asked.empty());
    EXPECT_TRUE(f.window->informed.empty());
}

TEST(DuplicatesTab, RemoveMarkedDropsExactlyTheMarkedReferences) {
    DuplicatesFixture f;
    Library lib(f);
    // The scan should give two groups: a.mp3 in House, Mix and Other, and b.mp3 in House and Mix.
    // D/d.mp3 and C/c.mp3 are each listed once and must survive the removal.
    lib.crate("House", {"House/a.mp3", "B/b.mp3", "D/d.mp3"});
    lib.crate("Mix", {"House/a.mp3", "B/b.mp3", "C/c.mp3"});
    lib.crate("Other", {"Other/a.mp3"});
    lib.tree.write("music/D/d.mp3", "dddd");
    // Kept as raw bytes, so the later comparison proves that Other was not even rewritten, which a
    // comparison of its tracks would miss.
    const std::string other_bytes = lib.tree.read("serato/_Serato_/Subcrates/Other.crate");

    QTest::mouseClick(f.tab().scan_button(), Qt::LeftButton);
    ASSERT_TRUE(f.spin_until([&] { return f.tab().groups().size() == 2; }));
    // The folder's listing order sets the groups' order; find each reference by its crate.
    auto status = [&](const std::string& crate, const std::string& rel) {
        const auto& groups = f.tab().groups();
        for (std::size_t g = 0; g < groups.size(); ++g) {
            for (std::size_t t = 0; t < groups[g].tracks.size(); ++t) {
                const TrackRef& r = groups[g].tracks[t];
                if (r.crate == crate && r.path == lib.stored(rel)) {
                    const auto statuses = f.statuses(static_cast<int>(g));
                    // The result joins identifier and status, such as "dup-g1-t0 remove", so one
                    // lookup serves both the clicks and the checks.
                    return ui::duplicate_item_id(g, t) + " " + statuses[t];
                }
            }
        }
        return std::string("missing");
    };
    // a.mp3: the larger file, in Other, stays; b.mp3: equal sizes, the first listed stays.
    EXPECT_TRUE(status("Other", "Other/a.mp3").ends_with(" keep"));
    EXPECT_TRUE(status("House", "House/a.mp3").ends_with(" remove"));
    EXPECT_TRUE(status("Mix", "House/a.mp3").ends_with(" remove"));
    // The DJ keeps the Mix crate's b.mp3 instead.
    const std::string mix_b = status("Mix", "B/b.mp3");
    // The part before the first space is the identifier the click needs.
    f.click(mix_b.substr(0, mix_b.find(' ')));
    f.toggle();
    ASSERT_TRUE(status("Mix", "B/b.mp3").ends_with(" keep"));
    ASSERT_TRUE(status("House", "B/b.mp3").ends_with(" remove"));
    const auto rows_before = f.rows();

    // Declined: nothing is sent.
    f.window->answer_yes = false;
    QTest::mouseClick(f.tab().remove_button(), Qt::LeftButton);
    ASSERT_EQ(f.window->asked.size(), 1u);
    // The three are a.mp3 in House, a.mp3 in Mix and b.mp3 in House. Mix counts once, for its
    // a.mp3, because its b.mp3 is now the kept one.
    EXPECT_EQ(f.window->asked[0].second.toStdString(),
              "Remove 3 duplicate track reference(s) from 2 crate(s)?\n\nCrate files are "
              "rewritten; your music files are never touched.");

    f.window->answer_yes = true;
    QTest::mouseClick(f.tab().remove_button(), Qt::LeftButton);
    ASSERT_EQ(f.window->asked.size(), 2u);
    // The same text is expected in the status line here and as the single tray message at the end.
    const std::string done = "Removed 3 duplicate reference(s) from crates";
    ASSERT_TRUE(
        f.spin_until([&] { return f.window->left_status()->text().toStdString() == done; }));
    // House loses both shared tracks and keeps d.mp3. Mix loses only a.mp3, and the tracks that
    // stay keep their order.
    EXPECT_EQ(lib.tracks_of("House"), (std::vector<std::string>{lib.stored("D/d.mp3")}));
    EXPECT_EQ(lib.tracks_of("Mix"),
              (std::vector<std::string>{lib.stored("B/b.mp3"), lib.stored("C/c.mp3")}));
    EXPECT_EQ(lib.tree.read("serato/_Serato_/Subcrates/Other.crate"), other_bytes);
    // The music files are all there as they were.
    EXPECT_EQ(lib.tree.read("music/House/a.mp3"), "small");
    EXPECT_EQ(lib.tree.read("music/Other/a.mp3"), "the larger copy");
    EXPECT_EQ(lib.tree.read("music/B/b.mp3"), "bbbb");
    EXPECT_EQ(lib.tree.read("music/C/c.mp3"), "cccc");
    EXPECT_EQ(lib.tree.read("music/D/d.mp3"), "dddd");
    // The tab scans the rewritten crates again: no duplicates are left.
    ASSERT_TRUE(f.spin_until(
        [&] { return f.tab().hint()->text() == "No duplicates found in the current crates."; }));
    EXPECT_NE(f.rows(), rows_before);
    // The DJ's own crates, which no sync writes, keep nothing out.
    EXPECT_TRUE(f.controller->removed_tracks().empty());

    // Every worker has ended once the controller is gone: one removal ran, the answered one.
    f.window.reset();
    f.controller.reset();
    EXPECT_EQ(f.tray.all(), (std::vector<std::string>{done}));
}

// Through the real controller: a reference removed from a crate the program made stays out of it
// at every sync, the Sync tab says so, and Restore lets the next sync put it back.
TEST(DuplicatesTab, RemovedTracksStayOutUntilRestored) {
    DuplicatesFixture f;
    Library lib(f);
    lib.tree.write("music/House/h.mp3", "hhhh");
    auto sync = [&] {
        // Before each later call the test has waited for a "Removed" or "Restored" status, so the
        // "Last sync" text awaited here is not left over from the sync before.
        f.controller->sync_now();
        return f.spin_until([&] {
            return !f.window->sync_active() &&
                   f.window->left_status()->text().startsWith("Last sync");
        });
    };
    ASSERT_TRUE(sync());
    // The sync makes the crate from the folder music/House. That makes it a crate of the program's
    // own, unlike those that Library writes by hand.
    ASSERT_EQ(lib.tracks_of("House"),
              (std::vector<std::string>{lib.stored("House/a.mp3"), lib.stored("House/h.mp3")}));
    const std::size_t builds = f.controller->list_versions().size();

    // The two a.mp3 differ in size, and a1.mp3 (of the fixture's crate A) is alike by name: the
    // DJ picks the copy in Other to keep, which removes A's only track too.
    QTest::mouseClick(f.tab().scan_button(), Qt::LeftButton);
    ASSERT_TRUE(f.spin_until([&] { return f.tab().groups().size() == 1; }));
    // This refers to the tab's own groups, which the next scan replaces. It is used only up to the
    // click, before the removal starts that scan.
    const auto& tracks = f.tab().groups()[0].tracks;
    const auto other = std::find_if(tracks.begin(), tracks.end(),
                                    [](const TrackRef& t) { return t.crate == "Other"; });
    ASSERT_NE(other, tracks.end());
    // The order within the group is not fixed by the test, so the track number is worked out from
    // where Other's reference was found.
    f.click(ui::duplicate_item_id(0, static_cast<std::size_t>(other - tracks.begin())));
    f.toggle();
    f.window->answer_yes = true;
    QTest::mouseClick(f.tab().remove_button(), Qt::LeftButton);
    ASSERT_TRUE(f.spin_until([&] {
        return f.window->left_status()->text() == "Removed 2 duplicate reference(s) from crates";
    })) << f.window->left_status()->text().toStdString();
    // Backed up first, and the tab looked again.
    EXPECT_EQ(f.controller->list_versions().size(), builds + 1);
    ASSERT_TRUE(f.spin_until(
        [&] { return f.tab().hint()->text() == "No duplicates found in the current crates."; }));

    // The removed list names it.
    EXPECT_FALSE(f.tab().removed_panel()->isVisible());
    QTest::mouseClick(f.tab().show_removed_button(), Qt::LeftButton);
    ASSERT_TRUE(f.tab().removed_panel()->isVisible());
    QTreeWidget* list = f.tab().removed_list();
    // Column 0 holds the crate and column 1 the stored path. A's entry comes before House's, and
    // the selections by row number below rely on that order.
    auto listed = [&] {
        std::vector<std::string> out;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            out.push_back(list->topLevelItem(i)->text(0).toStdString() + " | " +
                          list->topLevelItem(i)->text(1).toStdString());
        }
        return out;
    };
    EXPECT_EQ(listed(), (std::vector<std::string>{"A | " + lib.stored("A/a1.mp3"),
                                                  "House | " + lib.stored("House/a.mp3")}));
    EXPECT_FALSE(f.tab().removed_hint()->isVisible());

    // A sync leaves them out (the emptied A is not made again), and the Sync tab's note says so
    // through the crate's outcome.
    ASSERT_TRUE(sync());
    EXPECT_EQ(lib.tracks_of("House"), std::vector<std::string>{lib.stored("House/h.mp3")});
    EXPECT_FALSE(lib.tree.exists("serato/_Serato_/Subcrates/A.crate"));
    const ui::CrateRow* row = f.window->sync_tab()->model().find("House.crate");
    ASSERT_NE(row, nullptr);
    // House.crate already holds just h.mp3, so there is nothing to write and the status is "skip".
    // The note still tells the user why a.mp3 is absent.
    EXPECT_EQ(row->status, "skip");
    EXPECT_EQ(row->note, "1 removed track left out");

    // Restore, with nothing chosen, asks for a choice; with the track chosen it lets go of it.
    QTest::mouseClick(f.tab().restore_removed_button(), Qt::LeftButton);
    ASSERT_EQ(f.window->informed.size(), 1u);
    EXPECT_EQ(f.window->informed[0].second.toStdString(), "Select a removed track first.");
    // Row 1 is House's a.mp3, so A's entry remains to show that restoring one track leaves the
    // others removed.
    list->topLevelItem(1)->setSelected(true);
    QTest::mouseClick(f.tab().restore_removed_button(), Qt::LeftButton);
    ASSERT_TRUE(f.spin_until([&] { return list->topLevelItemCount() == 1; }));
    EXPECT_EQ(listed(), std::vector<std::string>{"A | " + lib.stored("A/a1.mp3")});
    // Restoring only forgets the removal. The crate itself changes at the next sync, as the text
    // says.
    ASSERT_TRUE(f.spin_until([&] {
        return f.window->left_status()->text() ==
               "Restored 1 removed track(s); the next sync puts them back in their crates";
    }));
    ASSERT_TRUE(sync());
    // The track comes back in its old place, before h.mp3, and the crate's note is empty again.
    EXPECT_EQ(lib.tracks_of("House"),
              (std::vector<std::string>{lib.stored("House/a.mp3"), lib.stored("House/h.mp3")}));
    EXPECT_EQ(f.window->sync_tab()->model().find("House.crate")->note, "");
    // A's only track is still on the removed list, so the sync still has nothing to build that
    // crate from.
    EXPECT_FALSE(lib.tree.exists("serato/_Serato_/Subcrates/A.crate"));

    // The last one restored: the list says there is none.
    list->topLevelItem(0)->setSelected(true);
    QTest::mouseClick(f.tab().restore_removed_button(), Qt::LeftButton);
    ASSERT_TRUE(f.spin_until([&] { return list->topLevelItemCount() == 0; }));
    // The hint was hidden while there were entries and appears once the list is empty.
    EXPECT_TRUE(f.tab().removed_hint()->isVisible());
    EXPECT_EQ(f.tab().removed_hint()->text().toStdString(), "No removed tracks.");
}

TEST(DuplicatesTab, CompareContentsFindsCopiesUnderOtherNames) {
    DuplicatesFixture f;
    Library lib(f);
    // The same 15 bytes as Other/a.mp3 under a name that shares nothing with it, so only a
    // comparison of contents can link the two.
    lib.tree.write("music/Edits/renamed copy.mp3", "the larger copy");
    lib.crate("Other", {"Other/a.mp3"});
    lib.crate("Edits", {"Edits/renamed copy.mp3", "B/b.mp3"});
    EXPECT_FALSE(f.tab().deep_check()->isChecked());
    // The first scan runs with the box unchecked and must find nothing. This proves that the group
    // found later comes from the deep check.
    QTest::mouseClick(f.tab().scan_button(), Qt::LeftButton);
    ASSERT_TRUE(f.spin_until(
        [&] { return f.tab().hint()->text() == "No duplicates found in the current crates."; }));

    f.tab().deep_check()->click();
    QTest::mouseClick(f.tab().scan_button(), Qt::LeftButton);
    ASSERT_TRUE(f.spin_until([&] { return f.tab().groups().size() == 1; }));
    // No name matcher took part, yet "content" alone is enough for a default. The sizes are equal,
    // so the first track listed is kept.
    EXPECT_EQ(f.tab().groups()[0].matchers, std::vector<std::string>{"content"});
    EXPECT_EQ(f.statuses(0), (std::vector<std::string>{"keep", "remove"}));
}

TEST(DuplicatesTab, RemoveWhileSeratoRunsChangesNoCrate) {
    DuplicatesFixture f;
    Library lib(f);
    lib.crate("House", {"House/a.mp3"});
    lib.crate("Other", {"Other/a.mp3"});
    const std::string house = lib.tree.read("serato/_Serato_/Subcrates/House.crate");
    QTest::mouseClick(f.tab().scan_button(), Qt::LeftButton);
    ASSERT_TRUE(f.spin_until([&] { return f.tab().groups().size() == 1; }));
    // Only the names link the two files: the DJ picks the one to keep.
    f.click("dup-g0-t0");
    // Keeping one track marks the other, so there is a real removal to refuse. Without a choice
    // the tab would stop at "Nothing marked for removal."
    f.toggle();
    const auto rows = f.rows();

    // Serato is made to appear running only after the scan. The question is still asked and
    // answered yes, so the refusal comes after the confirmation.
    f.processes.serato = true;
    f.window->answer_yes = true;
    QTest::mouseClick(f.tab().remove_button(), Qt::LeftButton);
    ASSERT_EQ(f.window->asked.size(), 1u);
    // The refusal arrives as a tray message from work in progress. Waiting for it makes sure the
    // crates are compared after the attempt and not before it.
    ASSERT_TRUE(f.spin_until([&] { return !f.tray.all().empty(); }));
    EXPECT_EQ(f.tray.all(), (std::vector<std::string>{"Close Serato before removing duplicates"}));
    EXPECT_EQ(lib.tree.read("serato/_Serato_/Subcrates/House.crate"), house);
    EXPECT_EQ(lib.tracks_of("Other"), (std::vector<std::string>{lib.stored("Other/a.mp3")}));
    // The groups and the user's choice are still there, so the removal can be tried again once
    // Serato is closed.
    EXPECT_EQ(f.rows(), rows);
    EXPECT_EQ(f.window->left_status()->text().toStdString(), "Tolvane running");
}

} // namespace
} // namespace tolvane
