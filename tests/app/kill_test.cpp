// The command line ended by SIGKILL at random moments of a sync, a clean rebuild and an undo, on
// a library of 2,000 crates: after every kill the files are whole, an undo brings back what the
// interrupted run started from, and the next sync gives exactly the crates of an uninterrupted
// one. Runs only where processes can be killed this way.
#include "appdata/config.h"
#include "base/paths.h"
#include "engine/snapshots.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/app_env.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Folder = std::map<std::string, std::string>; // file name -> bytes

constexpr int kCrates = 2000;
constexpr int kKills = 50;

class KilledRuns : public ::testing::Test {
protected:
    KilledRuns() {
        app.configure("  \"min_file_size\": 10");
        for (int i = 0; i < kCrates; ++i) {
            app.tree.write("music/F" + std::to_string(10000 + i) + "/t.mp3", std::string(50, 'x'));
        }
    }
    fs::path subcrates() const { return app.tree.path("serato/_Serato_/Subcrates"); }
    Folder folder() const {
        Folder out;
        for (const auto& e : fs::directory_iterator(subcrates())) {
            if (e.is_regular_file()) {
                out[paths::from_fs(e.path().filename())] = platform::read_file(e.path());
            }
        }
        return out;
    }
    int run(const std::vector<std::string>& args) { return testing::run_tolvane(args).exit_code; }
    // Starts tolvane and kills it after `delay`; answers whether it was still running then.
    bool run_and_kill(const std::vector<std::string>& args, std::chrono::microseconds delay) {
        const std::string exe = testing::tolvane_exe();
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execv(exe.c_str(), argv.data());
            ::_exit(127);
        }
        std::this_thread::sleep_for(delay);
        const bool killed = ::kill(pid, SIGKILL) == 0;
        int status = 0;
        ::waitpid(pid, &status, 0);
        return killed && WIFSIGNALED(status);
    }
    void expect_whole_records(const std::string& round) {
        for (const char* name : {"config.json", "state.json"}) {
            if (app.tree.exists(app.app_rel(name))) {
                EXPECT_TRUE(nlohmann::json::accept(app.tree.read(app.app_rel(name))))
                    << name << " after " << round;
            }
        }
    }
    // Nothing a killed run left behind outlives the runs after it.
    void expect_no_debris(const std::string& round) {
        int temporaries = 0;
        for (const auto& e : fs::directory_iterator(app.tree.path(app.app_rel("")))) {
            temporaries += e.path().extension() == ".tmp";
        }
        EXPECT_LE(temporaries, 2) << round; // at most one per file, never a pile
        for (const auto& e : fs::directory_iterator(app.tree.path("serato/_Serato_"))) {
            EXPECT_EQ(e.path().filename(), "Subcrates") << round;
        }
        // Every build folder that holds anything is a listed snapshot: none is left over.
        std::set<std::string> listed;
        for (const auto& entry : list_snapshots(load_state())) {
            listed.insert(paths::from_fs(paths::to_fs(entry.path).parent_path().filename()));
        }
        for (const auto& e : fs::directory_iterator(app.tree.path(app.app_rel("builds")))) {
            EXPECT_TRUE(listed.count(paths::from_fs(e.path().filename())) || fs::is_empty(e.path()))
                << paths::from_fs(e.path()) << " after " << round;
        }
    }
    testing::AppFixture app;
};

TEST_F(KilledRuns, EveryKillIsRecoveredByUndoAndTheNextSync) {
    if (paths::native.windows()) {
        GTEST_SKIP() << "processes are killed with POSIX signals here";
    }
    auto started = Clock::now();
    ASSERT_EQ(run({"--sync-now"}), 0);
    const auto sync_time = Clock::now() - started;
    const Folder expected = folder();
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(kCrates));
    started = Clock::now();
    ASSERT_EQ(run({"--clean"}), 0);
    const auto clean_time = Clock::now() - started;

    std::mt19937 random(20261221);
    const std::vector<std::vector<std::string>> commands = {
        {"--sync-now"}, {"--clean"}, {"--undo"}};
    int kills = 0, recoveries = 0;
    for (int round = 0; round < kKills; ++round) {
        const auto& command = commands[round % commands.size()];
        const std::string name = command[0] + " #" + std::to_string(round);
        if (command[0] == "--sync-now") {
            // Something for the sync to write: a tenth of the crates gone.
            for (int i = static_cast<int>(random() % 10); i < kCrates; i += 10) {
                fs::remove(subcrates() / ("F" + std::to_string(10000 + i) + ".crate"));
            }
        }
        const Folder before = folder();
        const auto longest = std::max(sync_time, clean_time);
        const auto delay = std::chrono::microseconds(
            random() % std::chrono::duration_cast<std::chrono::microseconds>(longest).count());
        kills += run_and_kill(command, delay);
        expect_whole_records(name);
        if (folder() != before) {
            EXPECT_EQ(run({"--undo"}), 0) << name;
            EXPECT_TRUE(folder() == before) << "undo after " << name;
        }
        EXPECT_EQ(run({"--sync-now"}), 0) << name;
        const bool same = folder() == expected;
        EXPECT_TRUE(same) << "sync after " << name;
        recoveries += same;
        expect_no_debris(name + ", recovered");
    }
    // The figures the hardening note quotes.
    std::printf("kills: %d of %d runs, recoveries: %d, mismatches: %d\n", kills, kKills, recoveries,
                kKills - recoveries);
    EXPECT_GT(kills, kKills / 2); // most runs were really cut short
}

} // namespace
} // namespace tolvane
