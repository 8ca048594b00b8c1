// The command line ended part-way through a sync, a clean rebuild and an undo, at each of its file
// changes in turn (the fault injection of platform/files.h ends it right before its Nth write,
// rename or delete, as a kill would): after every end each crate is its old or its new content
// whole, the records parse, an undo brings back what the interrupted run started from, and the
// next sync gives exactly the crates of an uninterrupted one. The points are counted, not timed,
// so every run meets the same ones on any machine. POSIX only: the program is started with fork and
// execve, with the variable in its environment alone.
#include "appdata/config.h"
#include "base/paths.h"
#include "engine/snapshots.h"
#include "platform/files.h"
#include "support/app_env.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

extern char** environ;

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using Folder = std::map<std::string, std::string>; // file name -> bytes

// A small library, so that every one of its changes can be a point: a sync of what the runs
// below change makes about 6 changes, a clean rebuild about 2 * kCrates and an undo about
// 4 * kCrates, and each point costs three or four runs of the program.
constexpr int kCrates = 10;
// Every change is a point where the process is ended.
constexpr int kStride = 1;
// No command of this test makes this many changes; reaching it means a run never completes.
constexpr int kMostChanges = 100000;

std::string crate_name(int i) {
    return "F" + std::to_string(10000 + i) + ".crate";
}

class EndedRuns : public ::testing::Test {
protected:
    EndedRuns() {
        app.configure("  \"min_file_size\": 10");
        for (int i = 0; i < kCrates; ++i) {
            app.tree.write("music/F" + std::to_string(10000 + i) + "/t.mp3", std::string(50, 'x'));
        }
    }
    fs::path subcrates() const { return app.tree.path("serato/_Serato_/Subcrates"); }
    // The crates and other files in the Subcrates folder; temporaries of ours, never read as
    // crates, are counted apart.
    Folder folder(int* temporaries = nullptr) const {
        Folder out;
        for (const auto& e : fs::directory_iterator(subcrates())) {
            if (!e.is_regular_file()) {
                continue;
            }
            if (e.path().extension() == ".tmp") {
                if (temporaries != nullptr) {
                    ++*temporaries;
                }
                continue;
            }
            out[paths::from_fs(e.path().filename())] = platform::read_file(e.path());
        }
        return out;
    }
    // The crate files the saved state names as the program's.
    std::set<std::string> managed() const {
        const auto names = manifest(load_state());
        return {names.begin(), names.end()};
    }
    static std::set<std::string> names_of(const Folder& f) {
        std::set<std::string> out;
        for (const auto& [name, bytes] : f) {
            out.insert(name);
        }
        return out;
    }
    // Makes the crates exactly `crates`.
    void set_folder(const Folder& crates) const {
        for (const auto& [name, bytes] : folder()) {
            if (!crates.count(name)) {
                fs::remove(subcrates() / name);
            }
        }
        for (const auto& [name, bytes] : crates) {
            app.tree.write("serato/_Serato_/Subcrates/" + name, bytes);
        }
    }
    // Runs tolvane; answers its exit status, with what it printed kept for a failure's message.
    int run(const std::vector<std::string>& args) {
        const auto r = testing::run_tolvane(args);
        printed = r.out + r.err + (r.timed_out ? "(timed out)" : "");
        return r.exit_code;
    }
    std::string printed;
    // Runs tolvane ended right before its `change`th file change; answers its exit status (the
    // injection's own when it was ended there, -1 when it ended otherwise than by exiting).
    int run_ended_at(const std::vector<std::string>& args, int change) {
        const std::string exe = testing::tolvane_exe();
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        // Only the child's environment names the change: this process's own file functions
        // never see the variable.
        const std::string setting =
            std::string(platform::kEndAtFileChangeVariable) + "=" + std::to_string(change);
        std::vector<char*> env;
        for (char** e = environ; *e != nullptr; ++e) {
            env.push_back(*e);
        }
        env.push_back(const_cast<char*>(setting.c_str()));
        env.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execve(exe.c_str(), argv.data(), env.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void expect_whole_records(const std::string& round) {
        for (const char* name : {"config.json", "state.json"}) {
            if (app.tree.exists(app.app_rel(name))) {
                EXPECT_TRUE(nlohmann::json::accept(app.tree.read(app.app_rel(name))))
                    << name << " after " << round;
            }
        }
    }
    // Every crate there is one of the two whole contents it may have; answers how many are not.
    int torn_crates(const Folder& before, const Folder& after, const std::string& round) {
        int torn = 0;
        for (const auto& [name, bytes] : folder()) {
            const auto old_one = before.find(name);
            const auto new_one = after.find(name);
            const bool whole = (old_one != before.end() && old_one->second == bytes) ||
                               (new_one != after.end() && new_one->second == bytes);
            EXPECT_TRUE(whole) << name << " is neither its old nor its new content after " << round;
            torn += !whole;
        }
        return torn;
    }
    // Nothing an ended run left behind outlives the runs after it.
    void expect_no_debris(const std::string& round) {
        int temporaries = 0;
        for (const auto& e : fs::directory_iterator(app.tree.path(app.app_rel("")))) {
            temporaries += e.path().extension() == ".tmp";
        }
        EXPECT_LE(temporaries, 2) << round; // at most one per file, never a pile
        int crate_temporaries = 0;
        folder(&crate_temporaries);
        EXPECT_EQ(crate_temporaries, 0) << round;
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

TEST_F(EndedRuns, EveryEndIsRecoveredByUndoAndTheNextSync) {
    ASSERT_EQ(run({"--sync-now"}), 0);
    const Folder expected = folder();
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(kCrates));
    // What the runs start from or give: a tenth of the crates gone, another tenth stale (whole
    // crates listing another folder's track).
    static_assert(kCrates % 10 == 0);
    Folder changed = expected;
    for (int i = 0; i < kCrates; i += 10) {
        changed.erase(crate_name(i));
        changed[crate_name(i + 5)] = expected.at(crate_name(i + 6));
    }
    // A music folder that is new to the runs, so they create a crate the state does not list
    // yet (a crash must not leave it looking like the DJ's own), and one whose crate an undo
    // brings back as the program's, to be deleted by the next sync (the undo's manifest counts).
    const std::string fresh_track = "music/Fresh/t.mp3", old_track = "music/Old/t.mp3";
    app.tree.write(fresh_track, std::string(50, 'x'));
    ASSERT_EQ(run({"--sync-now"}), 0);
    const Folder with_fresh = folder();
    fs::remove_all(app.tree.path("music/Fresh"));
    Folder changed_with_old = changed;
    changed_with_old["Old.crate"] = with_fresh.at("Fresh.crate");
    ASSERT_EQ(run({"--sync-now"}), 0);
    ASSERT_TRUE(folder() == expected);

    // From the uninterrupted state to a start where the music folder Fresh is new.
    auto fresh_start = [&] {
        fs::remove_all(app.tree.path("music/Fresh"));
        fs::remove_all(app.tree.path("music/Old"));
        set_folder(expected);
        ASSERT_EQ(run({"--sync-now"}), 0) << printed;
        app.tree.write(fresh_track, std::string(50, 'x'));
        set_folder(changed);
    };
    struct Round {
        std::vector<std::string> command;
        std::function<void()> prepare; // from the uninterrupted state to the round's start
        Folder after;                  // what the command gives uninterrupted
        Folder settled;                // what a sync gives after it
        bool sync_right_after = false; // also a sync straight after the end, with no undo
    };
    const Round rounds[] = {
        {{"--sync-now"}, fresh_start, with_fresh, with_fresh},
        {{"--clean"}, fresh_start, with_fresh, with_fresh},
        // The newest snapshot holds the changed crates and Old.crate, managed, which an undo
        // brings back.
        {{"--undo"},
         [&] {
             fs::remove_all(app.tree.path("music/Fresh"));
             app.tree.write(old_track, std::string(50, 'x'));
             set_folder(expected);
             ASSERT_EQ(run({"--sync-now"}), 0);
             fs::remove_all(app.tree.path("music/Old"));
             set_folder(changed_with_old);
             ASSERT_EQ(run({"--sync-now"}), 0);
             ASSERT_TRUE(folder() == expected);
         },
         changed_with_old,
         expected,
         true},
    };
    for (const auto& round : rounds) {
        const std::string& command = round.command[0];
        int ended = 0, torn = 0, not_converged = 0;
        bool completed = false;
        // After the end, the next sync must give what it gives after an uninterrupted run,
        // with every crate there named in the manifest, so none is left to look like the DJ's.
        auto converges = [&](const std::string& name) {
            const bool same = folder() == round.settled && managed() == names_of(round.settled);
            EXPECT_TRUE(folder() == round.settled) << "sync after " << name;
            EXPECT_EQ(managed(), names_of(round.settled)) << "manifest after " << name;
            expect_no_debris(name + ", recovered");
            return same;
        };
        for (int change = 1; !completed && change < kMostChanges; change += kStride) {
            const std::string name = command + " ended at change " + std::to_string(change);
            for (const bool undo_first : {true, false}) {
                if (!undo_first && !round.sync_right_after) {
                    continue;
                }
                round.prepare();
                if (::testing::Test::HasFatalFailure()) {
                    return;
                }
                const Folder before = folder();
                const int status = run_ended_at(round.command, change);
                ASSERT_TRUE(status == platform::kEndedAtFileChange || status == 0)
                    << name << ": exit status " << status;
                completed = status == 0;
                if (undo_first) {
                    ended += !completed;
                    torn += torn_crates(before, round.after, name);
                    expect_whole_records(name);
                }
                if (completed) {
                    EXPECT_TRUE(folder() == round.after) << command << " uninterrupted";
                }
                bool ok = true;
                if (undo_first && folder() != before) {
                    EXPECT_EQ(run({"--undo"}), 0) << name << ": " << printed;
                    EXPECT_TRUE(folder() == before) << "undo after " << name;
                    ok = folder() == before;
                }
                EXPECT_EQ(run({"--sync-now"}), 0) << name << ": " << printed;
                ok = converges(name + (undo_first ? ", undone" : "")) && ok;
                not_converged += !ok;
            }
        }
        EXPECT_TRUE(completed) << command << " never ran to its end";
        // Each crate the command changes is a point of its own, and so is state.json, written
        // and then renamed into place; the snapshot's archive adds its own only where the folder
        // differs from the newest snapshot, which a run after a recovery reuses.
        int changed_crates = 0;
        for (const auto& [name, bytes] : expected) {
            changed_crates += !changed.count(name) || changed.at(name) != bytes;
        }
        EXPECT_GE(ended * kStride, changed_crates + 2) << command;
        EXPECT_EQ(torn, 0) << command;
        EXPECT_EQ(not_converged, 0) << command;
        std::printf("%s: ended at %d points, %d torn crates, %d runs that did not converge\n",
                    command.c_str(), ended, torn, not_converged);
    }
}

} // namespace
} // namespace tolvane
