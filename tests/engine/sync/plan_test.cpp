/*
 * Checks the way from music folders to a sync plan and its printed report. walk_folders reads a
 * tree of folders and tracks, assign_crate_names turns it into named crates, and convert_plan
 * rewrites the tracks as Serato stores them. build_plan_from_roots is run on whole libraries with
 * several roots, merges and remembered renames. plan_report then sorts the planned crates against
 * those on disk and in the manifest, and format_report prints the result. Path rules are passed in
 * where possible, so that Windows cases run on each platform.
 */
#include "base/paths.h"
#include "engine/sync/plan.h"
#include "platform/process_id.h"
#include "support/log_capture.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::TempTree;
using json = nlohmann::ordered_json;

// A music library on disk with tracks of a chosen size (the minimum size in these tests is 100).
class Library : public ::testing::Test {
protected:
    // The default of 200 bytes is above the minimum of 100, so a track counts unless a test asks
    // for a smaller one. The return value is the path as the walk should report it.
    std::string track(const std::string& rel, std::size_t size = 200) {
        return paths::from_fs(tree.write(rel, std::string(size, 'x')));
    }
    std::string dir(const std::string& rel) { return paths::from_fs(tree.path(rel)); }

    // The roots list is emptied first and then filled in the order given, which matters because a
    // later root wins a shared crate name. A root does not have to exist, which is how the missing
    // folders are tested.
    Settings settings(const std::vector<std::pair<std::string, bool>>& roots) {
        Settings cfg = default_config();
        cfg["min_file_size"] = 100;
        cfg["serato_subcrates"] = dir("serato/_Serato_/Subcrates");
        cfg["roots"] = json::array();
        for (const auto& [path, as_crate] : roots) {
            cfg["roots"].push_back({{"path", dir(path)}, {"as_crate", as_crate}});
        }
        return cfg;
    }

    std::vector<std::string> names(const CratePlan& plan) { return plan.keys(); }

    TempTree tree;
};

// Two tracks survive at the top: small.mp3 is under 100 bytes and notes.txt is not audio, while
// the capitals in A.MP3 do no harm. The folders _Samples, Temp with its leading blank and
// $RECYCLE.BIN are passed over whole.
TEST_F(Library, WalkSortsSkipsAndFilters) {
    track("root/b.mp3");
    track("root/A.MP3");
    track("root/small.mp3", 50);
    track("root/notes.txt");
    track("root/Zed/x.flac");
    track("root/alpha/y.wav");
    track("root/_Samples/s.mp3");
    track("root/ Temp/t.mp3"); // Windows folder names cannot end in a blank
    track("root/$RECYCLE.BIN/r.mp3");
    tree.mkdir("root/Empty");
    const FolderNode node = walk_folders(dir("root"), 100);
    EXPECT_EQ(node.abs_path, dir("root"));
    const std::string sep(1, paths::native.separator());
    EXPECT_EQ(node.direct,
              (std::vector<std::string>{dir("root") + sep + "A.MP3", dir("root") + sep + "b.mp3"}));
    ASSERT_EQ(node.children.size(), 3u);
    // Folders are sorted without regard to case: by bytes, Empty and Zed would come before alpha.
    // Empty stays in the tree as a node without tracks.
    EXPECT_EQ(paths::native.last_component(node.children[0].abs_path), "alpha");
    EXPECT_EQ(paths::native.last_component(node.children[1].abs_path), "Empty");
    EXPECT_EQ(paths::native.last_component(node.children[2].abs_path), "Zed");
    EXPECT_TRUE(node.children[1].direct.empty());
    EXPECT_EQ(node.children[2].direct.size(), 1u);
}

TEST_F(Library, WalkOfAMissingFolderIsEmpty) {
    const FolderNode node = walk_folders(dir("nothing"), 0);
    EXPECT_TRUE(node.direct.empty());
    EXPECT_TRUE(node.children.empty());
}

// Neither link adds tracks: root has House as its only child, and House has h.mp3 as its only
// track.
TEST_F(Library, WalkNeverFollowsSymbolicLinks) {
    track("elsewhere/e.mp3");
    track("root/House/h.mp3");
    std::error_code ec;
    fs::create_directory_symlink(tree.path("elsewhere"), tree.path("root/Linked"), ec);
    fs::create_symlink(tree.path("elsewhere/e.mp3"), tree.path("root/House/link.mp3"), ec);
    if (ec) {
        GTEST_SKIP() << "symbolic links cannot be made here: " << ec.message();
    }
    std::vector<UnreadableFolder> unreadable;
    std::vector<std::string> links;
    const FolderNode node = walk_folders(dir("root"), 100, &unreadable, &links);
    ASSERT_EQ(node.children.size(), 1u);
    EXPECT_EQ(node.children[0].direct.size(), 1u);
    // Only the link where a folder would be is named: the plan lacks that folder's crates.
    EXPECT_EQ(links, std::vector<std::string>{dir("root/Linked")});
    EXPECT_TRUE(unreadable.empty());
}

// Sub-folders are walked on several threads; what comes back is in the listing's order all the
// same: the tree, its tracks, and the links it could not follow, every time.
TEST_F(Library, WalkOnSeveralThreadsKeepsTheListingsOrder) {
    // Each name from a to l has a folder with three sub-folders, each holding one called deep, and
    // the list is filled in the order a depth-first walk meets them. That order is what the
    // results of the threads must be put back into.
    std::vector<std::string> folders; // depth first, as the walk meets them
    std::vector<std::string> expected_links;
    std::error_code ec;
    for (char top = 'a'; top <= 'l'; ++top) {
        const std::string t = std::string("root/") + top;
        folders.push_back(t);
        track(t + "/t.mp3");
        for (int sub = 0; sub < 3; ++sub) {
            const std::string s = t + "/s" + std::to_string(sub);
            folders.push_back(s);
            track(s + "/x.mp3");
            track(s + "/deep/y.mp3");
            folders.push_back(s + "/deep");
        }
        // The character codes divisible by 3 are those of c, f, i and l, so eight links are
        // expected. s1link sorts between s1 and s2, which shows whether links found by different
        // threads are joined in the right order.
        if (top % 3 == 0) {
            // Between two sub-folders in name order, and one at the end.
            fs::create_directory_symlink(tree.path("elsewhere"), tree.path(t + "/s1link"), ec);
            fs::create_directory_symlink(tree.path("elsewhere"), tree.path(t + "/zlink"), ec);
            expected_links.push_back(dir(t + "/s1link"));
            expected_links.push_back(dir(t + "/zlink"));
        }
    }
    // The target lies outside root, so a walk that followed a link would report extra folders.
    tree.mkdir("elsewhere");
    if (ec) {
        GTEST_SKIP() << "symbolic links cannot be made here: " << ec.message();
    }
    std::vector<std::string> expected_folders;
    for (const auto& f : folders) {
        expected_folders.push_back(dir(f));
    }
    // Thread timing differs from run to run, so one correct result proves little; the same tree is
    // walked 20 times.
    for (int run = 0; run < 20; ++run) {
        std::vector<UnreadableFolder> unreadable;
        std::vector<std::string> links;
        const FolderNode node = walk_folders(dir("root"), 100, &unreadable, &links);
        std::vector<std::string> seen;
        std::size_t tracks = 0;
        // The lambda is handed itself as an argument because it cannot refer to itself by name. An
        // ASSERT in it leaves only the current call, and the checks after the visit still run.
        auto visit = [&](auto&& self, const FolderNode& n) -> void {
            for (const auto& child : n.children) {
                seen.push_back(child.abs_path);
                ASSERT_EQ(child.direct.size(), 1u) << child.abs_path;
                tracks += child.direct.size();
                self(self, child);
            }
        };
        visit(visit, node);
        ASSERT_EQ(seen, expected_folders) << "run " << run;
        // Each of the 12 top folders counts 7 with its sub-folders: itself, three called s and
        // three called deep. With one track in each that makes 84.
        ASSERT_EQ(tracks, 12u * 7u);
        ASSERT_EQ(links, expected_links) << "run " << run;
        ASSERT_TRUE(unreadable.empty());
    }
}

// Deeper than the system takes a path in one call (150 levels of long names on POSIX; past the
// 260 characters of Windows' usual form there, as Wine's own limit is the POSIX one).
TEST_F(Library, WalkGoesDeeperThanTheSystemsPathLimit) {
    // On POSIX 150 names of 100 characters, each with a separator, give over 15000 characters; on
    // Windows names of 20 give over 3000. Each single name stays short, so only the length of the
    // whole path is put to the test.
    const int levels = 150;
    const std::string level(paths::native.windows() ? 20 : 100, 'd');
    const std::string deepest =
        tree.write_deep("root/Top", levels, level, "bottom.mp3", std::string(200, 'x'));
    track("root/Top/top.mp3");
    // Makes sure that the path is really over the limit; otherwise the test would pass without
    // trying anything.
    ASSERT_GT(deepest.size(), paths::native.windows() ? 260u : 4096u);
    std::vector<UnreadableFolder> unreadable;
    const FolderNode node = walk_folders(dir("root"), 100, &unreadable);
    // The length is printed instead of the path, which would fill the log with thousands of
    // characters.
    for (const auto& u : unreadable) {
        ADD_FAILURE() << u.path.size() << " characters: " << u.reason;
    }
    ASSERT_EQ(node.children.size(), 1u);
    const FolderNode* at = &node.children[0];
    EXPECT_EQ(at->direct.size(), 1u);
    int depth = 0;
    // Each level has a single child, so the loop goes straight down. Top itself is not counted, so
    // depth ends at 150 when no level was lost.
    while (!at->children.empty()) {
        ASSERT_EQ(at->children.size(), 1u);
        at = &at->children[0];
        ++depth;
    }
    EXPECT_EQ(depth, levels);
    EXPECT_EQ(at->abs_path, deepest);
    EXPECT_EQ(at->direct, std::vector<std::string>{paths::native.join(deepest, "bottom.mp3")});
}

TEST_F(Library, WalkPassesOverNamesThatAreNotText) {
    if (paths::native.windows()) {
        GTEST_SKIP() << "names here are always UTF-16";
    }
    track("root/House/good.mp3");
    // The byte 0xff does not occur in valid UTF-8. The file is 200 bytes long and ends in .mp3, so
    // its name is the only reason for passing over it.
    const fs::path bad = tree.path("root/House") / fs::path(std::string("bad\xff.mp3"));
    { std::ofstream(bad) << std::string(200, 'x'); }
    LogCapture log;
    const FolderNode node = walk_folders(dir("root"), 100);
    ASSERT_EQ(node.children.size(), 1u);
    EXPECT_EQ(node.children[0].direct.size(), 1u);
    // The warning names the folder, as the file's own name cannot be shown as text.
    EXPECT_TRUE(log.contains("WARNING tolvane: skipping a name that is not valid text in " +
                             dir("root/House")));
}

TEST_F(Library, CrateNamesForAudioAndSetsRoots) {
    track("Music/loose.mp3");
    track("Music/House/a.mp3");
    track("Music/House/Deep/b.mp3");
    track("Music/Genres/Techno/t.mp3");
    track("Music/Quiet/q.mp3", 10);
    track("Music/Quiet/Below/q.mp3");
    // With false the root gives no crate and no level, so loose.mp3 goes nowhere. A folder without
    // tracks of its own gets no crate but stays as a level in the names below it: Genres%%Techno
    // without Genres. Quiet is such a folder too, as its one track has only 10 bytes.
    auto [plan, folders] = assign_crate_names(walk_folders(dir("Music"), 100), false, {});
    EXPECT_EQ(plan.keys(),
              (std::vector<std::string>{"Genres%%Techno", "House", "House%%Deep", "Quiet%%Below"}));
    EXPECT_EQ(folders.at(paths::native.normalize(dir("Music/House"))), "House");
    // The folder map lists only folders that have a crate, so Genres is missing from it.
    EXPECT_FALSE(folders.contains(paths::native.normalize(dir("Music/Genres"))));

    // With true the root's own name becomes the first level of each crate, and the loose track
    // gets a crate called Music.
    auto [sets, sets_folders] = assign_crate_names(walk_folders(dir("Music"), 100), true, {});
    EXPECT_EQ(sets.keys(),
              (std::vector<std::string>{"Music", "Music%%Genres%%Techno", "Music%%House",
                                        "Music%%House%%Deep", "Music%%Quiet%%Below"}));
    EXPECT_EQ(sets.at("Music").size(), 1u);
}

// The same folder gives an empty plan as a plain root and one crate as a crate root, since its
// only track lies directly in it.
TEST_F(Library, RootWithOnlyLooseFiles) {
    track("Loose/a.mp3");
    EXPECT_TRUE(build_plan_from_roots(settings({{"Loose", false}})).plan.empty());
    const auto built = build_plan_from_roots(settings({{"Loose", true}}));
    EXPECT_EQ(names(built.plan), std::vector<std::string>{"Loose"});
}

TEST(SeratoPaths, WindowsExamples) {
    // Each row gives a Subcrates folder, the root expected for it, a track file, and that track as
    // it should be stored. A track under the root loses the root and gets forward slashes; one on
    // another drive or share keeps its whole path. Case, doubled separators and ".." are settled
    // before comparing, so E:\\Music\\..\\Other\\o.mp3 is stored as Other/o.mp3, but the file's
    // own letter case is kept.
    struct Case {
        std::string subcrates, music_root, file, track;
    };
    // Serato resolves a relative track path against the root of the drive (or share) that
    // holds its library, wherever on that drive the library lies.
    const Case cases[] = {
        {"E:\\_Serato_\\Subcrates", "E:\\", "E:\\Music\\House\\a.mp3", "Music/House/a.mp3"},
        {"E:\\Music\\_Serato_\\Subcrates", "E:\\", "E:\\Music\\House\\a.mp3", "Music/House/a.mp3"},
        {"E:\\Music\\_Serato_\\Subcrates", "E:\\", "D:\\Sets\\b.mp3", "D:/Sets/b.mp3"},
        {"C:\\Users\\dj\\Music\\_Serato_\\Subcrates", "C:\\", "C:\\Users\\dj\\Music\\House\\a.mp3",
         "Users/dj/Music/House/a.mp3"},
        {"C:\\Users\\dj\\Music\\_Serato_\\Subcrates", "C:\\", "C:\\Tracks\\c.mp3", "Tracks/c.mp3"},
        {"c:\\users\\DJ\\Music\\_Serato_\\Subcrates", "c:\\", "C:\\Users\\dj\\Music\\a.mp3",
         "Users/dj/Music/a.mp3"},
        {"E:\\Lib\\Crates\\Subcrates", "E:\\", "E:\\Lib\\Crates\\x\\y.mp3", "Lib/Crates/x/y.mp3"},
        {"E:\\_serato_\\Subcrates\\", "E:\\", "e:\\house\\A.mp3", "house/A.mp3"},
        {"E:/Music/_SERATO_/Subcrates", "E:\\", "e:/music/./House//a.mp3", "music/House/a.mp3"},
        {"E:\\Music\\_Serato_\\Subcrates", "E:\\", "E:\\Music\\..\\Other\\o.mp3", "Other/o.mp3"},
        {"\\\\nas\\dj\\Serato\\_Serato_\\Subcrates", "\\\\nas\\dj\\", "\\\\nas\\dj\\Music\\a.mp3",
         "Music/a.mp3"},
        {"\\\\nas\\dj\\_Serato_\\Subcrates", "\\\\nas\\dj\\", "//NAS/DJ/music/b.mp3",
         "music/b.mp3"},
        {"\\\\nas\\dj\\_Serato_\\Subcrates", "\\\\nas\\dj\\", "\\\\nas\\other\\c.mp3",
         "//nas/other/c.mp3"},
        {"\\\\nas\\dj\\_Serato_\\Subcrates", "\\\\nas\\dj\\", "E:\\d.mp3", "E:/d.mp3"},
    };
    // The drive's text alone decides: the file system is never asked.
    const FileSystemLookup never = [](const std::string& p) -> std::optional<std::uint64_t> {
        // Any call fails the test, with the path that was asked about.
        ADD_FAILURE() << "asked about " << p;
        return std::nullopt;
    };
    for (const auto& c : cases) {
        EXPECT_EQ(serato_music_root(c.subcrates, paths::win, never), c.music_root) << c.subcrates;
        EXPECT_EQ(to_serato_path(c.file, c.music_root, paths::win), c.track) << c.file;
    }
    // No Subcrates folder gives an empty root, and with an empty root the next line expects the
    // whole path with only its separators changed.
    EXPECT_EQ(serato_music_root("", paths::win), "");
    EXPECT_EQ(to_serato_path("E:\\a.mp3", "", paths::win), "E:/a.mp3");
}

// Mount points, and the folders that exist, for the walk up to a mount point.
struct FakeMounts {
    // The index in this list serves as the file system's id, and the last match wins, so a mount
    // inside another has to come after it.
    std::vector<std::string> mounts; // "/" first
    std::set<std::string> existing;
    std::optional<std::uint64_t> operator()(const std::string& p) const {
        // A path that does not exist has no id, which makes serato_music_root go on to the parent
        // folder.
        if (!existing.count(p)) {
            return std::nullopt;
        }
        // "/" is id 0 and is also the fallback: the prefix test below would look for "//", so for
        // "/" only the path "/" itself matches.
        std::uint64_t id = 0;
        for (std::uint64_t i = 0; i < mounts.size(); ++i) {
            const std::string& m = mounts[i];
            // The added "/" keeps the match to whole names: /media/usb/_Serato_ belongs to
            // /media/usb, but a folder /media/usbx would not.
            if (p == m || (p.rfind(m + "/", 0) == 0)) {
                id = i;
            }
        }
        return id;
    }
};

TEST(SeratoPaths, PosixMountPoints) {
    // The walk up stops where the id changes. /media/usb has id 1 and its parent /media has id 0,
    // so /media/usb is the root. Below /home the id is 2 up to /home itself and 0 at "/", so /home
    // is the root.
    const FakeMounts fs{{"/", "/media/usb", "/home"},
                        {"/", "/media", "/media/usb", "/media/usb/_Serato_",
                         "/media/usb/_Serato_/Subcrates", "/home", "/home/dj", "/home/dj/Music",
                         "/home/dj/Music/_Serato_", "/srv", "/srv/Lib"}};
    struct Case {
        std::string subcrates, music_root, file, track;
    };
    // A track is matched against the root by its text alone. With the root "/" even
    // /media/usb/c.mp3 is stored as media/usb/c.mp3, although it lies on another mount.
    const Case cases[] = {
        {"/media/usb/_Serato_/Subcrates", "/media/usb", "/media/usb/Music/a.mp3", "Music/a.mp3"},
        {"/media/usb/_Serato_/Subcrates", "/media/usb", "/home/dj/b.mp3", "/home/dj/b.mp3"},
        // The Subcrates folder is not made yet: its nearest existing parent decides.
        {"/home/dj/Music/_Serato_/Subcrates", "/home", "/home/dj/Music/House/a.mp3",
         "dj/Music/House/a.mp3"},
        {"/srv/Lib/Subcrates", "/", "/srv/Lib/House/a.mp3", "srv/Lib/House/a.mp3"},
        {"/srv//Lib/./x/../Subcrates", "/", "/media/usb/c.mp3", "media/usb/c.mp3"},
        {"/nowhere/_Serato_/Subcrates", "/", "/nowhere/House/a.mp3", "nowhere/House/a.mp3"},
        // A backslash is part of a name here.
        {"/media/usb/_Serato_/Subcrates", "/media/usb", "/media/usb/AC\\DC/Back in Black.mp3",
         "AC\\DC/Back in Black.mp3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(serato_music_root(c.subcrates, paths::posix, fs), c.music_root) << c.subcrates;
        EXPECT_EQ(to_serato_path(c.file, c.music_root, paths::posix), c.track) << c.file;
    }
    // Nothing can be inspected at all: the top of everything.
    const FileSystemLookup blind = [](const std::string&) { return std::nullopt; };
    // With no id for any folder the walk finds no boundary and must still end, at "/".
    EXPECT_EQ(serato_music_root("/media/usb/_Serato_/Subcrates", paths::posix, blind), "/");
    EXPECT_EQ(serato_music_root("", paths::posix, fs), "");
}

// The mount table's answer: the longest mount point that holds the path.
std::string mount_point_from_table(const std::string& path) {
    std::ifstream table("/proc/self/mounts");
    std::string device, point, rest, best;
    // A line holds the device, the mount point and further fields; getline takes the rest of the
    // line so that the next read starts at a device.
    while (table >> device >> point && std::getline(table, rest)) {
        // "/" needs its own test, because "/" with another "/" added begins no ordinary path. Of
        // /, /dev and /dev/shm the path /dev/shm/x matches all three, and the longest is kept.
        // Without a match the result is empty.
        if ((point == "/" || path == point || path.rfind(point + "/", 0) == 0) &&
            point.size() > best.size()) {
            best = point;
        }
    }
    return best;
}

TEST(SeratoPaths, MountPointOfTheRealFileSystem) {
    if (paths::native.windows() || !fs::exists("/proc/self/mounts")) {
        GTEST_SKIP() << "needs a Linux mount table";
    }
    TempTree tree;
    const std::string library = paths::from_fs(tree.mkdir("Music/_Serato_/Subcrates"));
    const std::string expected = mount_point_from_table(library);
    // An empty answer means that the table could not be read or did not match, and the comparisons
    // below would then say nothing.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(serato_music_root(library), expected);
    // Nothing called Later exists, so the nearest parent that does, inside the same temporary
    // tree, has to give the same answer.
    EXPECT_EQ(serato_music_root(paths::from_fs(tree.path("Later/_Serato_/Subcrates"))), expected);

    // A file system mounted below "/" (shared memory is on nearly every Linux).
    const std::string shm = "/dev/shm";
    if (mount_point_from_table(shm) != shm) {
        GTEST_SKIP() << shm << " is not a mount point here";
    }
    std::error_code ec;
    // The process id in the name keeps two test runs on one machine out of each other's folder.
    const fs::path own =
        fs::path(shm) / ("tolvane-plan-test-" + std::to_string(platform::current_process_id()));
    fs::create_directories(own / "Music" / "_Serato_" / "Subcrates", ec);
    if (ec) {
        GTEST_SKIP() << "cannot write to " << shm << ": " << ec.message();
    }
    // The root is found while the folder exists; only then is the folder removed, still before the
    // checks, so that a failure leaves nothing in shared memory.
    const std::string music_root = serato_music_root((own / "Music/_Serato_/Subcrates").string());
    const std::string track = to_serato_path((own / "Music/House/a.mp3").string(), music_root);
    fs::remove_all(own, ec);
    EXPECT_EQ(music_root, shm);
    // The stored path starts with this test's own folder, as only /dev/shm is taken off. a.mp3 was
    // never made: converting a path does not need the file.
    EXPECT_EQ(track, own.filename().string() + "/Music/House/a.mp3");
    EXPECT_EQ(serato_music_root(shm + "/no-such-folder/_Serato_/Subcrates"), shm);
}

// Capital B sorts before small a by code point, unlike the order of the walk, which ignores case.
// The path through House/../House names a.mp3 again and has to fall together with the first one.
TEST_F(Library, TracksAreSortedByCodePointWithoutRepeats) {
    track("serato/House/a.mp3");
    track("serato/House/B.mp3");
    WorkingPlan plan;
    plan["House"] = {dir("serato/House/a.mp3"), dir("serato/House/B.mp3"),
                     dir("serato/House/../House/a.mp3")};
    const CratePlan converted = convert_plan(plan, dir("serato"));
    EXPECT_EQ(converted.at("House"), (std::vector<std::string>{"House/B.mp3", "House/a.mp3"}));
}

// House comes first because root One planned it first, but its only track is the one from Two: the
// later root replaces the tracks and does not add to them. The missing root between them changes
// nothing.
TEST_F(Library, LaterRootWinsASharedCrateNameAndKeepsItsPlace) {
    track("One/House/one.mp3");
    track("One/Techno/t.mp3");
    track("Two/House/two.mp3");
    track("Two/Zouk/z.mp3");
    const auto built =
        build_plan_from_roots(settings({{"One", false}, {"Missing", false}, {"Two", false}}));
    EXPECT_EQ(names(built.plan), (std::vector<std::string>{"House", "Techno", "Zouk"}));
    ASSERT_EQ(built.plan.at("House").size(), 1u);
    EXPECT_NE(built.plan.at("House")[0].find("two.mp3"), std::string::npos);
}

// "%%" is Serato's step to a sub-crate: a folder named with it is no sub-crate, and a folder whose
// name then comes out like another's shares that crate rather than losing its tracks.
TEST_F(Library, PercentInFolderNamesMakesNoFalseLevelAndLosesNoTracks) {
    track("Music/A%%B/x.mp3");
    track("Music/A/B/y.mp3");
    track("Music/A%B/z.mp3");
    track("Music/100%/Deep/d.mp3");
    track("Sets%%2024/s.mp3");
    // The full-width percent sign (U+FF05) stands in for a "%" at the end of a folder name. Joined
    // to the next level, 100% would give 100%%%Deep, where the separator can no longer be told
    // from the name.
    const std::string wide = "\xEF\xBC\x85";
    LogCapture log;
    Warnings warnings;
    const auto built = build_plan_from_roots(settings({{"Music", false}, {"Sets%%2024", true}}),
                                             nullptr, &warnings);
    // A doubled sign inside a name becomes a single one, so the folder A%%B is called A%B and
    // leaves the name A%%B to the real sub-folder B of A. The root Sets%%2024 is treated in the
    // same way.
    EXPECT_EQ(names(built.plan),
              (std::vector<std::string>{"100" + wide + "%%Deep", "A%%B", "A%B", "Sets%2024"}));
    const auto serato = [&](const std::string& rel) {
        return to_serato_path(dir(rel), built.music_root);
    };
    EXPECT_EQ(built.plan.at("A%%B"), std::vector<std::string>{serato("Music/A/B/y.mp3")});
    // Two folders of one root now share the name A%B, and both tracks must be there. A name shared
    // by two roots is handled differently: there the later root's tracks replace the earlier ones.
    EXPECT_EQ(built.plan.at("A%B"),
              (std::vector<std::string>{serato("Music/A%%B/x.mp3"), serato("Music/A%B/z.mp3")}));
    const auto level_note = [&](const std::string& folder, const std::string& level) {
        return "the name of the folder " + paths::native.normalize(dir(folder)) +
               " would show in Serato as a sub-crate level that is not there (\"%%\" separates "
               "levels); its crates call it " +
               level;
    };
    // The order counts: first the notes on changed names, as the folders are met, and then the
    // shared crate.
    const Warnings expected = {
        level_note("Music/100%", "100" + wide),
        level_note("Music/A%%B", "A%B"),
        level_note("Sets%%2024", "Sets%2024"),
        "the folders " + paths::native.normalize(dir("Music/A%%B")) + " and " +
            paths::native.normalize(dir("Music/A%B")) +
            " give one crate name, A%B; it holds the tracks of both",
    };
    EXPECT_EQ(warnings, expected);
    for (const auto& w : expected) {
        EXPECT_TRUE(log.contains("WARNING tolvane: " + w)) << w;
    }
}

// Refuses the merge into House and agrees to the rest, noting each question, so one crate can be
// offered to two targets with different answers.
class RefusingMerge : public BaseDecider {
public:
    bool confirm_merge_drop(const std::string& sets, const std::string& target) override {
        asked.emplace_back(sets, target);
        return target != "House";
    }
    std::vector<std::pair<std::string, std::string>> asked;
};

TEST_F(Library, SetsCratesMergeIntoSameNamedFolders) {
    track("Music/House/a.mp3");
    track("Music/Genres/house/g.mp3");
    track("Music/Techno/t.mp3");
    track("Sets/s.mp3");
    track("Sets/House/set.mp3");
    track("Sets/Disco/d.mp3");

    Warnings warnings;
    auto built =
        build_plan_from_roots(settings({{"Music", false}, {"Sets", true}}), nullptr, &warnings);
    // Without a decider Sets%%House is merged into both crates whose last level is house in any
    // letter case. Each then has its own track and set.mp3, and the Sets crate is dropped, counted
    // once. Sets and Sets%%Disco match nothing and stay.
    EXPECT_EQ(names(built.plan), (std::vector<std::string>{"Genres%%house", "House", "Techno",
                                                           "Sets", "Sets%%Disco"}));
    EXPECT_EQ(built.plan.at("House").size(), 2u);
    EXPECT_EQ(built.plan.at("Genres%%house").size(), 2u);
    EXPECT_EQ(warnings, Warnings{"merged and dropped 1 Sets crate(s) on name match"});

    RefusingMerge decider;
    built = build_plan_from_roots(settings({{"Music", false}, {"Sets", true}}), &decider);
    EXPECT_EQ(decider.asked.size(), 2u);
    // The refused House keeps only its own track, while Genres%%house still receives set.mp3. One
    // agreed merge is enough for the Sets crate to be dropped.
    EXPECT_EQ(built.plan.at("House").size(), 1u);
    EXPECT_EQ(built.plan.at("Genres%%house").size(), 2u);
    EXPECT_FALSE(built.plan.contains("Sets%%House")); // merged into one crate, so dropped

    // With the setting off the names are not matched at all: the Sets crate stays, nothing is
    // added to House and no warning is given.
    Settings off = settings({{"Music", false}, {"Sets", true}});
    off["merge_sets_on_name_match"] = false;
    warnings.clear();
    built = build_plan_from_roots(off, nullptr, &warnings);
    EXPECT_TRUE(built.plan.contains("Sets%%House"));
    EXPECT_EQ(built.plan.at("House").size(), 1u);
    EXPECT_TRUE(warnings.empty());
}

TEST_F(Library, RemembersRenamesAndMovesRenamedCratesToTheEnd) {
    track("Music/A/a.mp3");
    track("Music/B/b.mp3");
    track("Music/C/c.mp3");
    // Only the first entry has an effect. Gone is not planned, an empty new name is no name, and C
    // renamed to itself must not lose its place, so the result is B, C and then A2.
    RenameMap renames{{"A", "A2"}, {"Gone", "X"}, {"B", ""}, {"C", "C"}};
    auto built = build_plan_from_roots(settings({{"Music", false}}), nullptr, nullptr, &renames);
    EXPECT_EQ(names(built.plan), (std::vector<std::string>{"B", "C", "A2"}));

    // A new name that is already planned takes that crate's place and files.
    RenameMap onto{{"A", "C"}};
    built = build_plan_from_roots(settings({{"Music", false}}), nullptr, nullptr, &onto);
    EXPECT_EQ(names(built.plan), (std::vector<std::string>{"B", "C"}));
    EXPECT_NE(built.plan.at("C")[0].find("a.mp3"), std::string::npos);
}

// Each missing root gives one warning and one entry in missing_roots, in the order of the
// settings, and the root that exists is still planned.
TEST_F(Library, MissingMusicFoldersAreNamedInTheWarningsAndTheLog) {
    track("Music/A/a.mp3");
    LogCapture log;
    Warnings warnings;
    const auto built = build_plan_from_roots(
        settings({{"Unplugged", false}, {"Music", false}, {"Sets", true}}), nullptr, &warnings);
    EXPECT_EQ(names(built.plan), std::vector<std::string>{"A"});
    EXPECT_EQ(built.missing_roots, (std::vector<std::string>{dir("Unplugged"), dir("Sets")}));
    const std::string text =
        "music folder not found: " + dir("Unplugged") + " (its crates are kept until it is back)";
    EXPECT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings.at(0), text);
    EXPECT_TRUE(log.contains("WARNING tolvane: " + text));
    // The list is empty when each root was found. plan_report takes a flag for the other case,
    // under which it offers no deletions.
    EXPECT_TRUE(build_plan_from_roots(settings({{"Music", false}})).missing_roots.empty());
}

// The crate keeps its old name here. That differs from a bad name typed during a collision, where
// the loser is dropped: nothing collides in this plan, so A can stay.
TEST_F(Library, RememberedRenamesThatLeaveTheFolderAreIgnored) {
    track("Music/A/a.mp3");
    LogCapture log;
    RenameMap renames{{"A", "../../Escaped"}};
    const auto built =
        build_plan_from_roots(settings({{"Music", false}}), nullptr, nullptr, &renames);
    EXPECT_EQ(names(built.plan), std::vector<std::string>{"A"});
    EXPECT_TRUE(log.contains("WARNING tolvane: remembered rename of crate A to "
                             "\"../../Escaped\" ignored: not a valid crate name"));
}

TEST(PlanReport, ComparesWithTheDiskAndTheManifest) {
    CratePlan plan;
    plan["New"] = {"n.mp3"};
    plan["Same"] = {"a.mp3", "b.mp3"};
    plan["Changed"] = {"c.mp3"};
    ExistingCrates existing;
    existing["Same.crate"] = {"a.mp3", "b.mp3"};
    existing["Changed.crate"] = {"c.mp3", "old.mp3"};
    existing["new.crate"] = {"n.mp3"}; // other letter case: not the same file name
    // The manifest decides what may be deleted: Gone and Stale are in it but not planned.
    // new.crate is on disk and not in the manifest, so it is left out of the report.
    const PlanReport report =
        plan_report(plan, existing, {"Changed.crate", "Gone.crate", "Same.crate", "Stale.crate"});
    EXPECT_EQ(report.create, (std::vector<std::pair<std::string, int>>{{"New.crate", 1}}));
    EXPECT_EQ(report.skip, (std::vector<std::pair<std::string, int>>{{"Same.crate", 2}}));
    // The number is that of the planned tracks, 1, and not the 2 that the old file holds.
    EXPECT_EQ(report.update, (std::vector<std::pair<std::string, int>>{{"Changed.crate", 1}}));
    EXPECT_EQ(report.delete_, (std::vector<std::string>{"Gone.crate", "Stale.crate"}));
    // While a music folder is missing nothing is offered for deletion.
    EXPECT_TRUE(plan_report(plan, existing, {"Gone.crate", "Stale.crate"}, true).delete_.empty());

    // The total is the number of planned crates, so the two deletions are not part of it.
    EXPECT_EQ(format_report(report, plan), "=== TOLVANE BOT SYNC PLAN ===\n"
                                           "[CREATE] New.crate (1 tracks)\n"
                                           "[UPDATE] Changed.crate (1 tracks)\n"
                                           "[DELETE] Gone.crate\n"
                                           "[DELETE] Stale.crate\n"
                                           "[SKIP]   1 crate unchanged\n"
                                           "Total crates: 3");
}

// A planned crate whose file is there but not in the manifest is the DJ's own: kept, whatever it
// holds; a clean rebuild deletes every crate file, so it lists each one it deletes for good.
TEST(PlanReport, TheDjsOwnCratesAreKeptAndACleanNamesEveryFileItDeletes) {
    CratePlan plan;
    plan["Promos"] = {"p.mp3"};
    plan["Same"] = {"s.mp3"};
    plan["Ours"] = {"o.mp3"};
    ExistingCrates existing;
    existing["Promos.crate"] = {"mine.mp3", "other.mp3"};
    existing["Same.crate"] = {"s.mp3"}; // equal, but still not the program's
    existing["Ours.crate"] = {"old.mp3"};
    existing["My Wedding Set.crate"] = {"w.mp3"};
    existing["Odd.crate"] = {};
    existing.not_files["Odd.crate"] = "a FIFO";
    const std::vector<std::string> manifest = {"Ours.crate", "Stale.crate"};
    using Counts = std::vector<std::pair<std::string, int>>;

    PlanReport report = plan_report(plan, existing, manifest);
    // Being in the folder but not in the manifest is enough for a crate to be kept, even Same with
    // equal tracks. The 1 for Promos counts the planned tracks, while the DJ's file holds 2. Ours
    // is in the manifest and is therefore updated as usual.
    EXPECT_EQ(report.own, (std::vector<OwnCrate>{{"Promos.crate", 1, ""}, {"Same.crate", 1, ""}}));
    EXPECT_EQ(report.update, (Counts{{"Ours.crate", 1}}));
    EXPECT_TRUE(report.create.empty() && report.skip.empty());
    EXPECT_EQ(report.delete_, std::vector<std::string>{"Stale.crate"});
    // The folder came back empty from plan_report and is filled in by hand. format_report mentions
    // a folder only where there is one, so the lines for Promos and Same differ.
    report.own[0].folder = "/music/Promos";
    EXPECT_EQ(format_report(report, plan),
              "=== TOLVANE BOT SYNC PLAN ===\n"
              "[UPDATE] Ours.crate (1 tracks)\n"
              "[DELETE] Stale.crate\n"
              "[KEEP]   Promos.crate (your own crate, not replaced by /music/Promos)\n"
              "[KEEP]   Same.crate (your own crate)\n"
              "Total crates: 3");

    // In a clean rebuild no crate counts as the DJ's own: Promos is now an update and Same is
    // skipped as equal, both in plan order. The deletions begin with the stale manifest entry,
    // followed by the unplanned file from the folder.
    report = plan_report(plan, existing, manifest, false, true);
    EXPECT_TRUE(report.own.empty());
    EXPECT_EQ(report.update, (Counts{{"Promos.crate", 1}, {"Ours.crate", 1}}));
    EXPECT_EQ(report.skip, (Counts{{"Same.crate", 1}}));
    // The FIFO is not deleted; the stale entry is named once.
    EXPECT_EQ(report.delete_, (std::vector<std::string>{"Stale.crate", "My Wedding Set.crate"}));
    // A clean that would be refused deletes nothing.
    EXPECT_TRUE(plan_report(plan, existing, manifest, true, true).delete_.empty());
}

// Where the folder ignores letter case, a crate whose name changed only in case is its old file:
// updated (the file is renamed to the new case), never created beside it, and the manifest entry
// under the old case is not stale.
TEST(PlanReport, FolderThatIgnoresCaseFindsCratesInAnyCase) {
    CratePlan plan;
    plan["House"] = {"a.mp3"};
    plan["Techno"] = {"t2.mp3"};
    plan["Same"] = {"s.mp3"};
    ExistingCrates existing;
    existing["house.crate"] = {"a.mp3"};
    existing["TECHNO.crate"] = {"t.mp3"};
    existing["Same.crate"] = {"s.mp3"};
    const std::vector<std::string> manifest = {"house.crate", "TECHNO.crate", "Same.crate",
                                               "Stale.crate"};
    using Counts = std::vector<std::pair<std::string, int>>;

    existing.ignores_case = true;
    PlanReport report = plan_report(plan, existing, manifest);
    EXPECT_EQ(report.create, Counts{});
    // House counts as an update although its tracks are equal, because the file still has to get
    // its new name. Same matches in name and tracks, so it alone is skipped.
    EXPECT_EQ(report.update, (Counts{{"House.crate", 1}, {"Techno.crate", 1}}));
    EXPECT_EQ(report.skip, (Counts{{"Same.crate", 1}}));
    EXPECT_EQ(report.delete_, std::vector<std::string>{"Stale.crate"});

    // A folder that tells letter cases apart holds other files under those names.
    existing.ignores_case = false;
    report = plan_report(plan, existing, manifest);
    // Here house.crate is not the file House.crate, so the planned names are created and the old
    // ones, being in the manifest, are deleted with Stale.
    EXPECT_EQ(report.create, (Counts{{"House.crate", 1}, {"Techno.crate", 1}}));
    EXPECT_EQ(report.update, Counts{});
    EXPECT_EQ(report.delete_,
              (std::vector<std::string>{"house.crate", "TECHNO.crate", "Stale.crate"}));
}

// The report is made by hand and out of order, so the sorting has to come from format_report. It
// goes by bytes, which puts B before a and Y before z.
TEST(PlanReport, LinesAreSortedAndEmptyPlanPrintsTwoLines) {
    PlanReport report;
    report.create = {{"b.crate", 1}, {"B.crate", 3}, {"a.crate", 2}};
    report.delete_ = {"z.crate", "Y.crate"};
    // The plan has one crate and the report lists three to create, which shows that the total is
    // taken from the plan and not added up from the lines.
    CratePlan plan;
    plan["x"] = {};
    EXPECT_EQ(format_report(report, plan), "=== TOLVANE BOT SYNC PLAN ===\n"
                                           "[CREATE] B.crate (3 tracks)\n"
                                           "[CREATE] a.crate (2 tracks)\n"
                                           "[CREATE] b.crate (1 tracks)\n"
                                           "[DELETE] Y.crate\n"
                                           "[DELETE] z.crate\n"
                                           "Total crates: 1");
    // With nothing planned and nothing to report the heading and the total are still printed, and
    // no count of unchanged crates appears.
    EXPECT_EQ(format_report(PlanReport{}, CratePlan{}),
              "=== TOLVANE BOT SYNC PLAN ===\nTotal crates: 0");

    // The crates kept unchanged are one count after the changes, however many there are.
    report.skip = {{"k.crate", 1}, {"K.crate", 2}, {"j.crate", 5}};
    EXPECT_EQ(format_report(report, plan), "=== TOLVANE BOT SYNC PLAN ===\n"
                                           "[CREATE] B.crate (3 tracks)\n"
                                           "[CREATE] a.crate (2 tracks)\n"
                                           "[CREATE] b.crate (1 tracks)\n"
                                           "[DELETE] Y.crate\n"
                                           "[DELETE] z.crate\n"
                                           "[SKIP]   3 crates unchanged\n"
                                           "Total crates: 1");
}

} // namespace
} // namespace tolvane
