// The offer to create the crates right after setup.
#include "app/first_sync.h"
#include "base/paths.h"
#include "engine/crates.h"
#include "support/app_env.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing::AppFixture;
using testing::LogCapture;

// True when a logged line holds `part`.
bool mentions(const LogCapture& log, const std::string& part) {
    for (const auto& line : log.lines()) {
        if (line.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

const char* const GENRES[] = {"Disco", "House", "Jungle", "Soul", "Techno"};

class FirstSync : public ::testing::Test {
protected:
    FirstSync() {
        cfg = default_config();
        cfg["serato_subcrates"] = paths::from_fs(app.tree.path("lib/_Serato_/Subcrates"));
        cfg["roots"] =
            json::array({{{"path", paths::from_fs(app.tree.mkdir("music"))}, {"as_crate", false}}});
        cfg["min_file_size"] = 1;
        state = default_state();
    }
    // An empty music folder, no library and a new state, for the next case of a table.
    void start_over() {
        fs::remove_all(app.tree.path("music"));
        fs::remove_all(app.tree.path("lib"));
        app.tree.mkdir("music");
        state = default_state();
    }
    void five_genres() {
        for (const char* genre : GENRES) {
            app.tree.write(std::string("music/") + genre + "/a.mp3", "audio");
        }
    }
    // Runs the offer, answering `yes`, and records the counts it was asked with.
    FirstSyncOutcome offer(bool yes) {
        return post_setup_first_sync(cfg, state, [this, yes](int count) {
            asked.push_back(count);
            return yes;
        });
    }
    std::vector<std::string> crate_files() const {
        std::vector<std::string> out;
        const fs::path folder = app.tree.path("lib/_Serato_/Subcrates");
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            out.push_back(paths::from_fs(entry.path().filename()));
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    AppFixture app;
    Settings cfg;
    AppState state;
    std::vector<int> asked;
};

std::string library(const AppFixture& app) {
    return paths::from_fs(app.tree.path("lib/_Serato_"));
}

TEST_F(FirstSync, FiveNewCratesAreOfferedAndNoWritesNothing) {
    five_genres();
    LogCapture log;
    const auto outcome = offer(false);
    EXPECT_EQ(asked, std::vector<int>{5});
    EXPECT_TRUE(outcome.asked);
    EXPECT_FALSE(outcome.applied);
    EXPECT_TRUE(crate_files().empty());
    EXPECT_FALSE(app.tree.exists("appdata/Tolvane Pro/builds"));
    EXPECT_FALSE(app.tree.exists(app.app_rel("state.json")));
    EXPECT_EQ(state, default_state());
    EXPECT_TRUE(log.contains("INFO tolvane: first sync declined by user"));
}

TEST_F(FirstSync, YesCreatesTheCratesAndSavesTheState) {
    five_genres();
    LogCapture log;
    const auto outcome = offer(true);
    EXPECT_EQ(asked, std::vector<int>{5});
    EXPECT_TRUE(outcome.applied);
    EXPECT_TRUE(outcome.failures.empty());
    const std::vector<std::string> expected = {"Disco.crate", "House.crate", "Jungle.crate",
                                               "Soul.crate", "Techno.crate"};
    EXPECT_EQ(crate_files(), expected);
    const json saved = json::parse(app.tree.read(app.app_rel("state.json")));
    EXPECT_EQ(saved["manifest"], json(expected));
    EXPECT_EQ(saved["snapshots"].size(), 1u) << "the backup taken before writing is listed";
    EXPECT_EQ(saved, state);
    EXPECT_TRUE(log.contains("INFO tolvane: first sync complete (created 5 crates)"));
}

TEST_F(FirstSync, NothingToCreateAsksNothing) {
    struct Case {
        const char* name;
        bool music;
        bool crates_exist;
        bool forget_state; // setup after the state was lost: the manifest is empty
    };
    const Case cases[] = {
        {"no audio in the folders", false, false, false},
        {"crates exist unchanged", true, true, false},
        {"crates exist unchanged, unmanaged", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_over();
        if (c.music) {
            five_genres();
        }
        if (c.crates_exist) {
            offer(true);
            asked.clear();
        }
        if (c.forget_state) {
            state = default_state();
        }
        const auto before = crate_files();
        LogCapture log;
        const auto outcome = offer(true);
        EXPECT_TRUE(asked.empty());
        EXPECT_FALSE(outcome.asked);
        EXPECT_EQ(outcome.count, 0);
        EXPECT_EQ(crate_files(), before);
        EXPECT_FALSE(mentions(log, "first sync"));
    }
}

TEST_F(FirstSync, ChangedCratesCountWithTheNewOnes) {
    five_genres();
    offer(true);
    app.tree.write("music/House/b.mp3", "more audio");
    app.tree.write("music/Ambient/c.mp3", "audio");
    asked.clear();
    LogCapture log;
    offer(true);
    EXPECT_EQ(asked, std::vector<int>{2});
    EXPECT_EQ(read_crate_paths(paths::from_fs(app.tree.path("lib/_Serato_/Subcrates/House.crate")))
                  .size(),
              2u);
    EXPECT_TRUE(log.contains("INFO tolvane: first sync complete (created 2 crates)"));
}

TEST_F(FirstSync, ACrateThatCannotBeWrittenIsNotReportedAsComplete) {
    five_genres();
    app.tree.mkdir("lib/_Serato_/Subcrates/House.crate/inside"); // a folder where the file goes
    LogCapture log;
    const auto outcome = offer(true);
    EXPECT_TRUE(outcome.applied);
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0].first, "House.crate");
    EXPECT_FALSE(mentions(log, "first sync complete"));
    EXPECT_TRUE(log.contains(
        "ERROR tolvane: first sync incomplete: 1 crate(s) could not be written or deleted"));
    // The others are written and managed.
    const json saved = json::parse(app.tree.read(app.app_rel("state.json")));
    EXPECT_EQ(saved["manifest"].size(), 4u);
}

// The notification after setup, from what real first syncs did: how many crates were made in
// which library (the _Serato_ folder), or why none were, then where the icon is.
TEST_F(FirstSync, TheNoticeAfterSetupSaysWhatWasMadeWhere) {
    struct Case {
        const char* name;
        std::function<void(AppFixture&)> before; // the music and library before the offer
        bool yes;
        std::string made;
    };
    const std::string lib = library(app);
    const auto genres = [this](AppFixture&) { five_genres(); };
    const std::vector<Case> cases = {
        {"five new", genres, true, "5 crates created in " + lib},
        {"one new, one changed",
         [&](AppFixture& a) {
             genres(a);
             offer(true);
             a.tree.write("music/House/b.mp3", "more audio");
             a.tree.write("music/Ambient/c.mp3", "audio");
         },
         true, "1 crate created, 1 updated in " + lib},
        {"one changed",
         [&](AppFixture& a) {
             genres(a);
             offer(true);
             a.tree.write("music/House/b.mp3", "more audio");
         },
         true, "1 crate updated in " + lib},
        {"declined", genres, false,
         "Setup saved; no crates were made yet. Use Sync now when you are ready."},
        {"no music", [](AppFixture&) {}, true,
         "Setup saved; your music folders hold no music yet."},
        {"unchanged",
         [&](AppFixture& a) {
             genres(a);
             offer(true);
         },
         true, "Setup saved; the crates in " + lib + " are up to date."},
        {"one cannot be written",
         [&](AppFixture& a) {
             genres(a);
             a.tree.mkdir("lib/_Serato_/Subcrates/House.crate/inside");
         },
         true, "4 of 5 crates written to " + lib + "; 1 failed - see the Log tab."},
    };
    const std::string tray = std::string("\nTolvane Pro runs in the ") +
                             (paths::native.windows() ? "notification area" : "system tray") +
                             "; click its icon to open the window.";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_over();
        c.before(app);
        const auto outcome = offer(c.yes);
        EXPECT_EQ(setup_done_notice(outcome, serato_subcrates(cfg)), c.made + tray);
    }
    EXPECT_EQ(setup_done_notice(std::nullopt, serato_subcrates(cfg)),
              "Setup saved; the first sync failed - see the Log tab." + tray);
    // The words of each system, whatever the program runs on.
    EXPECT_EQ(setup_done_notice(std::nullopt, "D:\\_Serato_\\Subcrates", paths::win),
              "Setup saved; the first sync failed - see the Log tab.\nTolvane Pro runs in the "
              "notification area; click its icon to open the window.");
    EXPECT_EQ(setup_done_notice(std::nullopt, "/dj/_Serato_/Subcrates", paths::posix),
              "Setup saved; the first sync failed - see the Log tab.\nTolvane Pro runs in the "
              "system tray; click its icon to open the window.");
}

// Given the desktop's bus, the first sync reports there as the desktop's own syncs do, so the
// window made afterwards shows its plan and each crate's outcome; a "no" reports nothing.
TEST_F(FirstSync, WithABusAnAppliedPlanIsReportedThere) {
    struct Case {
        const char* name;
        bool yes;
        bool unwritable; // House.crate cannot be written
    };
    const Case cases[] = {{"yes", true, false}, {"no", false, false}, {"a failure", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(app.tree.path("lib"));
        state = default_state();
        five_genres();
        if (c.unwritable) {
            app.tree.mkdir("lib/_Serato_/Subcrates/House.crate/inside");
        }
        EventBus bus;
        post_setup_first_sync(
            cfg, state, [&](int) { return c.yes; }, &bus);
        const auto events = bus.drain();
        if (!c.yes) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(events.size(), 8u);
        const auto* plan = std::get_if<PlanReady>(&events[0]);
        ASSERT_NE(plan, nullptr);
        EXPECT_EQ(plan->source, "sync");
        EXPECT_EQ(plan->report->create.size() + plan->report->update.size(), 5u);
        ASSERT_TRUE(std::holds_alternative<SyncStarted>(events[1]));
        EXPECT_EQ(std::get<SyncStarted>(events[1]).total, 5);
        for (int i = 0; i < 5; ++i) {
            const auto* crate = std::get_if<CrateStatus>(&events[2 + i]);
            ASSERT_NE(crate, nullptr);
            const bool failed = c.unwritable && crate->fname == "House.crate";
            EXPECT_EQ(crate->action == "error", failed) << crate->fname;
            EXPECT_EQ(crate->index, i + 1);
        }
        const auto* finished = std::get_if<SyncFinished>(&events[7]);
        ASSERT_NE(finished, nullptr);
        if (c.unwritable) {
            EXPECT_EQ(finished->error.rfind("House.crate: ", 0), 0u) << finished->error;
            EXPECT_EQ(finished->backup, "");
        } else {
            EXPECT_EQ(finished->error, "");
            EXPECT_NE(finished->backup, "") << "the backup taken before writing";
        }
    }
}

} // namespace
} // namespace tolvane
