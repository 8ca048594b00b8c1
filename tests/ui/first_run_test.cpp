// The first start's setup with the wizard and the message boxes answered by the test: what ends
// the start, what is loaded again, and a first sync that fails.
#include "base/paths.h"
#include "support/app_env.h"
#include "support/log_capture.h"
#include "ui/first_run.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tolvane {
namespace {

using json = nlohmann::ordered_json;
using testing::AppFixture;
using testing::LogCapture;

class FirstRun : public ::testing::Test {
protected:
    FirstRun() : cfg(load_config()), state(load_state()) {}

    // What Start writes: the defaults with a library and one music folder holding two crates.
    void write_setup(const std::string& subcrates) {
        app.tree.write("music/House/a.mp3", std::string(60000, 'a'));
        app.tree.write("music/Techno/b.mp3", std::string(60000, 'b'));
        Settings chosen = default_config();
        chosen["serato_subcrates"] = subcrates;
        chosen["roots"] =
            json::array({{{"path", paths::from_fs(app.tree.path("music"))}, {"as_crate", false}}});
        save_config(chosen);
    }
    ui::FirstRunServices services(std::function<bool()> wizard) {
        return {std::move(wizard),
                [this](const QString& title, const QString& text) {
                    asked.emplace_back(title.toStdString(), text.toStdString());
                    return false;
                },
                [this](const QString& title, const QString& text) {
                    warned.emplace_back(title.toStdString(), text.toStdString());
                }};
    }

    AppFixture app;
    Settings cfg;
    AppState state;
    std::vector<std::pair<std::string, std::string>> asked;
    std::vector<std::pair<std::string, std::string>> warned;
};

TEST_F(FirstRun, ASetupThatEndsWithoutSettingsEndsTheStartQuietly) {
    struct Case {
        const char* name;
        bool completed;
        const char* line;
    };
    const Case cases[] = {
        {"cancelled", false, "INFO tolvane: setup cancelled; exiting"},
        {"completed, settings still incomplete", true,
         "WARNING tolvane: setup did not configure Tolvane; exiting"},
    };
    const std::string before = app.tree.read(app.app_rel("config.json"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const auto status = ui::run_first_setup(cfg, state, services([&] { return c.completed; }));
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_TRUE(asked.empty());
        EXPECT_EQ(app.tree.read(app.app_rel("config.json")), before);
    }
}

TEST_F(FirstRun, ACompletedSetupLoadsTheRecordsAgainAndOffersTheCrates) {
    const std::string subcrates = paths::from_fs(app.tree.path("lib/_Serato_/Subcrates"));
    state["paused"] = true; // in memory only: the files are what counts after setup
    const auto status = ui::run_first_setup(cfg, state, services([&] {
                                                write_setup(subcrates);
                                                return true;
                                            }));
    EXPECT_EQ(status, std::nullopt);
    EXPECT_EQ(serato_subcrates(cfg), subcrates);
    EXPECT_EQ(roots(cfg).size(), 1u);
    EXPECT_EQ(state, default_state());
    EXPECT_EQ(asked, (decltype(asked){{"Tolvane setup", "Your music folders contain 2 crate(s) "
                                                        "ready to create.\n\nCreate them now?"}}));
    EXPECT_TRUE(warned.empty());
}

TEST_F(FirstRun, AFirstSyncThatFailsIsToldAndTheStartGoesOn) {
    // The library's place is taken by a file, so no crate can be written there.
    app.tree.write("lib/_Serato_", "not a folder");
    const std::string subcrates = paths::from_fs(app.tree.path("lib/_Serato_/Subcrates"));
    ui::FirstRunServices answers = services([&] {
        write_setup(subcrates);
        return true;
    });
    answers.ask_yes_no = [this](const QString& title, const QString& text) {
        asked.emplace_back(title.toStdString(), text.toStdString());
        return true;
    };
    LogCapture log;
    const auto status = ui::run_first_setup(cfg, state, answers);
    EXPECT_EQ(status, std::nullopt);
    EXPECT_EQ(asked.size(), 1u);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].first, "Tolvane");
    EXPECT_EQ(warned[0].second.rfind("The first sync failed: ", 0), 0u) << warned[0].second;
    EXPECT_TRUE(log.contains("ERROR tolvane: first sync failed"));
    EXPECT_EQ(serato_subcrates(load_config()), subcrates) << "the settings stay saved";
}

} // namespace
} // namespace tolvane
