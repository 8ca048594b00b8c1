/*
 * Checks how planned crate names that differ only by letter case are reduced to one, and how a
 * folder is renamed on disk along with its crates. A scripted decider stands in for the user:
 * resolve_case_collisions hands it a record of a winner and its losers, and the answer, a word
 * followed by details, settles what becomes of a loser. Plan and folder map are changed in place,
 * so the tests compare their state after the call, including the order of the names. The disk
 * tests use a temporary tree, since files, plan entries and folder entries have to move together.
 */
#include "base/paths.h"
#include "base/text.h"
#include "engine/sync/collisions.h"
#include "support/log_capture.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <random>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::TempTree;

// Gives names such as H0.mp3 and H1.mp3. Different prefixes give sets with nothing in common, so a
// test can tell from a crate's files which crate they came from; n of 0 gives an empty set.
FileSet files(const std::string& prefix, int n) {
    FileSet out;
    for (int i = 0; i < n; ++i) {
        out.insert(prefix + std::to_string(i) + ".mp3");
    }
    return out;
}

// Answers each question with the next scripted decision and records what it was asked.
class ScriptedDecider : public BaseDecider {
public:
    explicit ScriptedDecider(std::deque<CollisionDecision> script) : script_(std::move(script)) {}
    CollisionDecision resolve_collision(const CollisionRecord& c) override {
        // The question is recorded before the script is looked at, so the questions answered by
        // the fallback below are counted in asked too.
        asked.push_back(c);
        // A script that has run out does not end the test: the base class answers instead, so a
        // script may be shorter than the number of questions.
        if (script_.empty()) {
            return BaseDecider::resolve_collision(c);
        }
        CollisionDecision d = script_.front();
        script_.pop_front();
        return d;
    }
    std::vector<CollisionRecord> asked;

private:
    std::deque<CollisionDecision> script_;
};

// The items are optional strings so that a decision can hold a missing word or detail
// (std::nullopt) as well as an empty one (""). The two are separate cases in
// DecisionsThatDropEveryLoser.
CollisionDecision decision(std::initializer_list<std::optional<std::string>> items) {
    return items;
}

// With a null decider the track count decides: house has 12 files against 10 for House, so House
// is dropped and named in the warning. Techno collides with nothing and keeps its place.
TEST(Collisions, WithoutDeciderMostTracksStayAndAWarningIsGiven) {
    LogCapture log;
    WorkingPlan plan;
    plan["House"] = files("H", 10);
    plan["Techno"] = files("T", 1);
    plan["house"] = files("h", 12);
    FolderMap folders;
    Warnings warnings;
    resolve_case_collisions(plan, folders, nullptr, &warnings, nullptr);
    EXPECT_EQ(plan.keys(), (std::vector<std::string>{"Techno", "house"}));
    const std::string text = "case-insensitive crate name collision: House -> keeping house";
    EXPECT_EQ(warnings, Warnings{text});
    EXPECT_TRUE(log.contains("WARNING tolvane: " + text));
}

// All three have 3 files, so the names decide, compared byte by byte: capitals sort before small
// letters, which gives HOUSE, House, house. The warning lists the losers in that order too,
// although the plan was filled in another.
TEST(Collisions, EqualCountsKeepTheNameThatSortsFirst) {
    WorkingPlan plan;
    plan["house"] = files("h", 3);
    plan["HOUSE"] = files("H", 3);
    plan["House"] = files("x", 3);
    FolderMap folders;
    Warnings warnings;
    resolve_case_collisions(plan, folders, nullptr, &warnings, nullptr);
    EXPECT_EQ(plan.keys(), std::vector<std::string>{"HOUSE"});
    EXPECT_EQ(warnings,
              Warnings{"case-insensitive crate name collision: House vs house -> keeping HOUSE"});
}

// Two separate groups each need an answer. A wins with 2 tracks to 1 and the answer skips a; Å
// wins with 5 to 4 and the answer skips å. The second group is found only if case is ignored
// beyond ASCII letters.
TEST(Collisions, SkipRemovesOneAndTheRestAreAskedAgain) {
    WorkingPlan plan;
    plan["a"] = files("a", 1);
    plan["A"] = files("A", 2);
    plan["\xc3\x85"] = files("x", 5); // Å: its own group
    plan["\xc3\xa5"] = files("y", 4); // å
    FolderMap folders;
    // Only A has a known folder, so the record for the loser a must come with no folder path.
    folders["/m/A"] = "A";
    ScriptedDecider decider({decision({"skip", "a"}), decision({"skip", "\xc3\xa5"})});
    Warnings warnings;
    resolve_case_collisions(plan, folders, &decider, &warnings, nullptr);
    // This has to be an ASSERT, because the lines below index into asked.
    ASSERT_GE(decider.asked.size(), 2u);
    EXPECT_EQ(decider.asked[0].winner, "A");
    EXPECT_EQ(decider.asked[0].winner_tracks, 2);
    ASSERT_EQ(decider.asked[0].losers.size(), 1u);
    EXPECT_EQ(decider.asked[0].losers[0].name, "a");
    EXPECT_EQ(decider.asked[0].losers[0].folder_path, std::nullopt);
    EXPECT_EQ(plan.keys(), (std::vector<std::string>{"A", "\xc3\x85"}));
    EXPECT_TRUE(warnings.empty()); // a decider reports for itself
}

// DEEP wins with 3 tracks over Deep with 2 and deep with 1. Skipping deep still leaves two names
// that collide, so a second question follows with one loser, and "keep" then drops Deep.
TEST(Collisions, ThreeNamesAndASkipAskAgainInTheNextPass) {
    WorkingPlan plan;
    plan["deep"] = files("d", 1);
    plan["Deep"] = files("D", 2);
    plan["DEEP"] = files("E", 3);
    FolderMap folders;
    folders["/m/deep"] = "deep";
    ScriptedDecider decider({decision({"skip", "deep"}), decision({"keep"})});
    resolve_case_collisions(plan, folders, &decider, nullptr, nullptr);
    ASSERT_EQ(decider.asked.size(), 2u);
    EXPECT_EQ(decider.asked[0].losers.size(), 2u);
    // deep was planned first but is listed as the second loser, so the losers do not follow the
    // plan's order.
    EXPECT_EQ(decider.asked[0].losers[1].folder_path, std::optional<std::string>("/m/deep"));
    EXPECT_EQ(decider.asked[1].winner, "DEEP");
    EXPECT_EQ(decider.asked[1].losers.size(), 1u);
    EXPECT_EQ(plan.keys(), std::vector<std::string>{"DEEP"});
}

// The loser house goes on as house_1 with its own files. It is added as a new entry, so it comes
// after Techno instead of taking the old place. The rename is also written to the map under the
// old name, and as nothing collides any more there is only one question.
TEST(Collisions, RenameCrateIsRememberedAndMovesToTheEnd) {
    WorkingPlan plan;
    plan["house"] = files("h", 1);
    plan["House"] = files("H", 2);
    plan["Techno"] = files("T", 1);
    FolderMap folders;
    RenameMap renames;
    ScriptedDecider decider({decision({"rename_crate", "house", "house_1"})});
    resolve_case_collisions(plan, folders, &decider, nullptr, &renames);
    EXPECT_EQ(plan.keys(), (std::vector<std::string>{"House", "Techno", "house_1"}));
    EXPECT_EQ(plan.at("house_1"), files("h", 1));
    EXPECT_EQ(renames.at("house"), "house_1");
    EXPECT_EQ(decider.asked.size(), 1u);
}

// A refused rename does not keep the loser under its old name: house is dropped as with "keep",
// nothing is remembered, and the error quotes the typed name.
TEST(Collisions, TypedCrateNamesThatAreNoBareFileNameAreRefused) {
    // ".." or a trailing blank still make a bare file name once ".crate" is added.
    for (const std::string bad : {"../../Escaped", "a/b", "a\\b", "C:x", "x?"}) {
        // A new capture for each name, so a message logged for an earlier name cannot satisfy the
        // check for this one.
        LogCapture log;
        WorkingPlan plan;
        plan["house"] = files("h", 1);
        plan["House"] = files("H", 2);
        FolderMap folders;
        RenameMap renames;
        ScriptedDecider decider({decision({"rename_crate", "house", bad})});
        resolve_case_collisions(plan, folders, &decider, nullptr, &renames);
        EXPECT_EQ(plan.keys(), std::vector<std::string>{"House"}) << bad;
        EXPECT_TRUE(renames.empty()) << bad;
        EXPECT_TRUE(log.contains("ERROR tolvane: cannot rename crate house: \"" + bad +
                                 "\" is not a valid crate name"))
            << bad;
    }
}

// House wins with 2 tracks against 1 for each of the others. None of these answers gives a loser a
// usable new name or removes a planned crate, so both losers must go and House alone is left.
TEST(Collisions, DecisionsThatDropEveryLoser) {
    const CollisionDecision drop_all[] = {
        {},                                              // empty: keep
        decision({"keep", std::nullopt}),                // what the window sends
        decision({"rename_crate", "house", ""}),         // empty new name
        decision({"rename_crate", "house", "house"}),    // same name
        decision({"rename_crate", "house"}),             // missing detail
        decision({"explode"}),                           // unknown word
        decision({std::nullopt}),                        // no word at all
        decision({"skip", "not-in-plan"}),               // changes nothing: the winner stays
        decision({"rename_disk", "house", "elsewhere"}), // no folder known: refused
    };
    for (const auto& d : drop_all) {
        WorkingPlan plan;
        plan["house"] = files("h", 1);
        plan["House"] = files("H", 2);
        plan["HOUSE"] = files("X", 1);
        FolderMap folders;
        // The same answer is scripted twice, so that a second question about the remaining loser
        // would meet it as well.
        ScriptedDecider decider({d, d});
        resolve_case_collisions(plan, folders, &decider, nullptr, nullptr);
        // The label reads the first word only after checking that there is one, since a decision
        // may be empty or begin with std::nullopt.
        EXPECT_EQ(plan.keys(), std::vector<std::string>{"House"})
            << (d.empty() || !d[0] ? "(empty)" : *d[0]);
    }
}

// Whatever a decider answers, no two planned names differ only by case afterwards.
TEST(Collisions, AnyAnswersLeaveAResolvedPlan) {
    // The fixed seed makes each run use the same 300 plans and scripts, so a round number printed
    // by a failure can be reproduced. Any change in the order of the rng calls changes the later
    // rounds.
    std::mt19937 rng(7);
    const std::vector<std::string> spellings = {"deep", "Deep", "DEEP", "dEEP", "house", "House"};
    for (int round = 0; round < 300; ++round) {
        WorkingPlan plan;
        for (const auto& s : spellings) {
            // Each spelling is left out when the draw is divisible by 3, so about two in three are
            // planned, with 1 to 4 files each. Equal counts and groups of one therefore occur as
            // well.
            if (rng() % 3) {
                plan[s] = files(s, 1 + static_cast<int>(rng() % 4));
            }
        }
        std::deque<CollisionDecision> script;
        for (int i = 0; i < 12; ++i) {
            const std::string& some = spellings[rng() % spellings.size()];
            switch (rng() % 5) {
            case 0:
                script.push_back(decision({"keep"}));
                break;
            case 1:
                script.push_back(decision({"skip", some}));
                break;
            case 2:
                // The new name comes from the same six spellings, so a rename can create a new
                // collision, for instance deep renamed to House while house is planned.
                script.push_back(decision({"rename_crate", some, spellings[rng() % 6]}));
                break;
            case 3:
                script.push_back(decision({"rename_disk", some, "x"}));
                // The folder map in this test is empty, so no folder can be found for this answer
                // and nothing on disk is touched.
                break;
            default:
                // The index i differs for each answer in a script, so names made here do not clash
                // with each other.
                script.push_back(decision({"rename_crate", some, some + "_" + std::to_string(i)}));
            }
        }
        ScriptedDecider decider(script);
        FolderMap folders;
        resolve_case_collisions(plan, folders, &decider, nullptr, nullptr);
        std::set<std::string> lowered;
        for (const auto& name : plan.keys()) {
            // insert reports false when the lowered name is already in the set, which means that
            // two planned names still differ only by case.
            ASSERT_TRUE(lowered.insert(text::lower(name)).second)
                << "round " << round << ": " << name;
        }
    }
}

// Sets up three crates in step on disk, in the plan and in the folder map: Genres%%house, its
// sub-crate Deep, and House. The plan holds real paths, so a rename can be checked in all three
// places.
class DiskCollision : public ::testing::Test {
protected:
    void SetUp() override {
        tree.write("Music/Genres/house/a.mp3", "a");
        tree.write("Music/Genres/house/Deep/b.mp3", "b");
        tree.write("Music/House/c.mp3", "c");
        for (const char* crate : {"Genres%%house", "Genres%%house%%Deep", "House"}) {
            const std::string folder = folder_of(crate);
            folders[paths::native.normalize(folder)] = crate;
            FileSet set;
            // The listing is not recursive and passes over folders, so b.mp3 belongs to the Deep
            // crate only and not to its parent as well.
            for (const auto& e : fs::directory_iterator(paths::to_fs(folder))) {
                if (e.is_regular_file()) {
                    set.insert(paths::from_fs(e.path()));
                }
            }
            plan[crate] = set;
        }
        plan["Genres%%house"].insert(other_drive_file);
    }
    // Turns a crate name back into its folder: Genres%%house%%Deep first gives Music/Genres with
    // house%%Deep left over, then Music/Genres/house with Deep left over, and ends as
    // Music/Genres/house/Deep. The name is taken by value because the loop uses it up.
    std::string folder_of(std::string crate) {
        std::string rel = "Music";
        for (std::size_t at; (at = crate.find("%%")) != std::string::npos;) {
            rel += "/" + crate.substr(0, at);
            crate = crate.substr(at + 2);
        }
        return paths::native.normalize(paths::from_fs(tree.path(rel + "/" + crate)));
    }
    std::string dir(const std::string& rel) {
        return paths::native.normalize(paths::from_fs(tree.path(rel)));
    }

    TempTree tree;
    WorkingPlan plan;
    FolderMap folders;
    // A file merged in from elsewhere; it stays where it is.
    const std::string other_drive_file =
        paths::native.windows() ? "Q:\\Sets\\s.mp3" : "/sets/s.mp3";
};

// Renaming one folder changes its sub-crate as well. Both crates leave their places and are added
// after House, parent before child.
TEST_F(DiskCollision, RenameDiskMovesTheFolderAndItsCrates) {
    LogCapture log;
    ASSERT_TRUE(rename_folder_on_disk(plan, folders, "Genres%%house", "house_1"));
    EXPECT_FALSE(tree.exists("Music/Genres/house"));
    EXPECT_TRUE(tree.exists("Music/Genres/house_1/Deep/b.mp3"));
    EXPECT_EQ(plan.keys(),
              (std::vector<std::string>{"House", "Genres%%house_1", "Genres%%house_1%%Deep"}));
    // a.mp3 gets its new path, while the file from elsewhere does not lie under the renamed folder
    // and keeps its path.
    EXPECT_EQ(
        plan.at("Genres%%house_1"),
        (FileSet{paths::native.join(dir("Music/Genres/house_1"), "a.mp3"), other_drive_file}));
    EXPECT_EQ(plan.at("Genres%%house_1%%Deep"),
              FileSet{paths::native.join(dir("Music/Genres/house_1/Deep"), "b.mp3")});
    // In the folder map both sides change: the key is the new normalized path and the value the
    // new crate name, for the sub-folder too.
    EXPECT_EQ(folders.at(dir("Music/Genres/house_1")), "Genres%%house_1");
    EXPECT_EQ(folders.at(dir("Music/Genres/house_1/Deep")), "Genres%%house_1%%Deep");
    EXPECT_FALSE(folders.contains(dir("Music/Genres/house")));
    EXPECT_TRUE(log.contains("INFO tolvane: renamed folder " + dir("Music/Genres/house") + " -> " +
                             dir("Music/Genres/house_1")));
}

// Each refusal must leave plan and disk as they were. Folder names are held to stricter rules than
// typed crate names: "..", "dot." and "blank " are refused here because no ".crate" is added
// behind them.
TEST_F(DiskCollision, RenameDiskRefusals) {
    tree.mkdir("Music/Genres/taken");
    LogCapture log;
    const WorkingPlan before = plan;
    EXPECT_FALSE(rename_folder_on_disk(plan, folders, "Genres%%house", "taken"));
    EXPECT_TRUE(log.contains("ERROR tolvane: cannot rename " + dir("Music/Genres/house") + ": " +
                             dir("Music/Genres/taken") + " already exists"));
    EXPECT_FALSE(rename_folder_on_disk(plan, folders, "Genres%%house", "HOUSE"));
    EXPECT_FALSE(rename_folder_on_disk(plan, folders, "Genres%%house", ""));
    EXPECT_FALSE(rename_folder_on_disk(plan, folders, "Sets%%x", "y"));
    EXPECT_TRUE(log.contains("ERROR tolvane: cannot rename folder for crate Sets%%x: not found"));
    // A typed name must stay one folder name: nothing may move out of the library.
    const std::vector<std::string> bad = {"../../Escaped", "..",    ".",    "a/b",    "a\\b",
                                          "C:x",           "what?", "dot.", "blank ", "pipe|"};
    for (const auto& name : bad) {
        EXPECT_FALSE(rename_folder_on_disk(plan, folders, "Genres%%house", name)) << name;
        EXPECT_TRUE(log.contains("ERROR tolvane: cannot rename " + dir("Music/Genres/house") +
                                 ": \"" + name + "\" is not a valid folder name"))
            << name;
    }
    // Taken from Music/Genres, "../../Escaped" would end up at the top of the temporary tree,
    // which is where this looks.
    EXPECT_FALSE(tree.exists("Escaped"));
    // Two lines come from the taken name and the unknown crate, and ten from the list, 12 in all.
    // The empty name therefore adds no line either.
    EXPECT_EQ(log.lines().size(), 2u + bad.size()); // the case-only rename is refused silently
    EXPECT_TRUE(plan == before);
    EXPECT_TRUE(tree.exists("Music/Genres/house/a.mp3"));
}

// House has one track against 5 for house, so it is the loser, and its folder is what gets
// renamed. The map needs House's folder, since a rename on disk is refused without one.
TEST_F(DiskCollision, ResolvingThroughRenameDisk) {
    WorkingPlan p;
    p["House"] = plan.at("House");
    p["house"] = files("h", 5);
    FolderMap f;
    f[dir("Music/House")] = "House";
    ScriptedDecider rename({decision({"rename_disk", "House", "House 2"})});
    resolve_case_collisions(p, f, &rename, nullptr, nullptr);
    EXPECT_TRUE(tree.exists("Music/House 2/c.mp3"));
    EXPECT_EQ(p.keys(), (std::vector<std::string>{"house", "House 2"}));
    EXPECT_EQ(rename.asked[0].losers[0].folder_path,
              std::optional<std::string>(dir("Music/House")));
}

// These functions work on text alone, with the Windows rules passed in, so the examples hold on
// each platform and need no such drives.
TEST(RenameArithmetic, WindowsExamples) {
    EXPECT_EQ(relocated_path("E:\\Music\\Genres\\house\\Deep\\b.mp3", "E:\\Music\\Genres\\house",
                             "E:\\Music\\Genres\\house_1", paths::win),
              "E:\\Music\\Genres\\house_1\\Deep\\b.mp3");
    // The old folder is matched without regard to case, and the whole matched part is replaced by
    // the new folder's spelling; only the tail, a.mp3, is carried over.
    EXPECT_EQ(relocated_path("e:\\music\\GENRES\\House\\a.mp3", "E:\\Music\\Genres\\house",
                             "E:\\Music\\Genres\\house_1", paths::win),
              "E:\\Music\\Genres\\house_1\\a.mp3");
    EXPECT_EQ(relocated_path("D:\\Sets\\s.mp3", "E:\\Music\\Genres\\house",
                             "E:\\Music\\Genres\\house_1", paths::win),
              "D:\\Sets\\s.mp3");
    EXPECT_EQ(relocated_path("E:\\Music\\Other\\o.mp3", "E:\\Music\\Genres\\house",
                             "E:\\Music\\Genres\\house_1", paths::win),
              "E:\\Music\\Other\\o.mp3");

    WorkingPlan plan;
    for (const char* name : {"Genres%%house", "Genres%%house%%Deep", "Genres%%houseX", "house"}) {
        plan[name] = {};
    }
    // A crate follows the folder when its name is equal or continues with "%%". Genres%%houseX
    // merely begins with the same letters, and the top-level house is another folder, so both are
    // left out. The last argument is only the new last level, not a full crate name.
    EXPECT_EQ(crates_following_folder(plan, "Genres%%house", "house_1"),
              (std::vector<std::pair<std::string, std::string>>{
                  {"Genres%%house", "Genres%%house_1"},
                  {"Genres%%house%%Deep", "Genres%%house_1%%Deep"}}));
}

} // namespace
} // namespace tolvane
