/*
 * Checks path handling for Windows and POSIX spelling as string work, so the rows for both rule
 * sets run on whichever platform builds the test. Tables pair a rule set and an input with the
 * expected result, and the loop below prints the input of a row that fails. The early tests pin
 * down normalising, splitting and joining; those on roots and relative paths build on the same
 * ideas of drive, share and component. The last two cover the step to filesystem paths, where
 * Windows may need its long form, and the way back.
 */
#include "base/paths.h"

#include <gtest/gtest.h>

namespace tolvane::paths {
namespace {

// One row: the rule set to call, its input and the expected result. Three tests share it; in the
// root test an empty result means that the path has no root.
struct Case {
    const PathRules* rules;
    std::string in;
    std::string out;
};

TEST(Paths, Normalize) {
    // A ".." removes the component before it. At a root there is nothing to remove and it is
    // dropped, while a relative path keeps it: in house\..\..\x the first cancels "house" and the
    // second stays. The server and share together count as a root, so \\nas\share\a\..\b loses
    // just "a".
    const Case cases[] = {
        {&win, "E:/Music//House/./a.mp3", "E:\\Music\\House\\a.mp3"},
        {&win, "E:\\Music\\House\\..\\Deep\\", "E:\\Music\\Deep"},
        {&win, "E:\\..\\x", "E:\\x"},
        {&win, "C:\\", "C:\\"},
        {&win, "house\\..\\..\\x", "..\\x"},
        {&win, "\\\\nas\\share\\a\\..\\b", "\\\\nas\\share\\b"},
        {&win, "", "."},
        {&posix, "/music//House/./a.mp3", "/music/House/a.mp3"},
        {&posix, "/a/b/../../..", "/"},
        {&posix, "a/../../b", "../b"},
        {&posix, "C:\\x", "C:\\x"}, // a backslash is an ordinary character here
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.rules->normalize(c.in), c.out) << c.in;
    }
}

TEST(Paths, NormalizingARelativePathNeverTurnsAComponentIntoADrive) {
    const Case cases[] = {
        {&win, "a\\..\\C:\\x", ".\\C:\\x"},
        {&win, ".\\C:x", ".\\C:x"},
        {&win, ".\\/C:.\\/C:\\s\\", ".\\C:.\\C:\\s"},
        {&win, "C:a\\..\\D:x", "C:D:x"}, // the drive stays in front
    };
    for (const auto& c : cases) {
        const std::string once = c.rules->normalize(c.in);
        EXPECT_EQ(once, c.out) << c.in;
        EXPECT_EQ(c.rules->normalize(once), once) << c.in;
        EXPECT_FALSE(c.rules->is_absolute(once)) << c.in;
    }
}

TEST(Paths, ParentAndLastComponent) {
    struct PC {
        const PathRules* rules;
        std::string in, parent, last;
    };
    // The split is at the last separator and the text is not normalised, so forward slashes
    // survive. A root is its own parent, with an empty last component. A trailing separator also
    // gives an empty last component: strip it first to get the folder's name.
    const PC cases[] = {
        {&win, "E:\\Music\\_Serato_", "E:\\Music", "_Serato_"},
        {&win, "E:\\_Serato_", "E:\\", "_Serato_"},
        {&win, "E:\\", "E:\\", ""},
        {&win, "E:/Music/House", "E:/Music", "House"},
        {&win, "E:\\Music\\", "E:\\Music", ""},
        {&posix, "/srv/music/House", "/srv/music", "House"},
        {&posix, "/House", "/", "House"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.rules->parent(c.in), c.parent) << c.in;
        EXPECT_EQ(c.rules->last_component(c.in), c.last) << c.in;
    }
}

TEST(Paths, WithoutTrailingSeparators) {
    // A whole run of separators goes, but a root keeps its own: "/" without it would be an empty
    // path.
    EXPECT_EQ(win.without_trailing_separators("E:\\Music\\Subcrates\\\\"), "E:\\Music\\Subcrates");
    EXPECT_EQ(win.without_trailing_separators("E:/Music/"), "E:/Music");
    EXPECT_EQ(posix.without_trailing_separators("/srv/music//"), "/srv/music");
    EXPECT_EQ(posix.without_trailing_separators("/"), "/");
    EXPECT_EQ(posix.without_trailing_separators("/srv/music"), "/srv/music");
}

TEST(Paths, Join) {
    EXPECT_EQ(win.join("E:\\Music", "House"), "E:\\Music\\House");
    EXPECT_EQ(win.join("E:\\", "House"), "E:\\House");
    EXPECT_EQ(win.join("E:\\Music", "D:\\x"), "D:\\x");
    // A path that starts with a separator but names no drive replaces everything except the drive
    // of the first part, so the result is on E:.
    EXPECT_EQ(win.join("E:\\Music", "\\x"), "E:\\x");
    EXPECT_EQ(posix.join("/srv", "House"), "/srv/House");
    EXPECT_EQ(posix.join("/", "House"), "/House");
    EXPECT_EQ(posix.join("/srv", "/abs"), "/abs");
}

TEST(Paths, IsAbsolute) {
    EXPECT_TRUE(win.is_absolute("C:\\x"));
    EXPECT_TRUE(win.is_absolute("C:/x"));
    EXPECT_TRUE(win.is_absolute("\\\\nas\\share"));
    // C:x means x in the current folder of drive C, so a drive letter without a separator after it
    // is still relative.
    EXPECT_FALSE(win.is_absolute("C:x"));
    EXPECT_FALSE(win.is_absolute("House\\a.mp3"));
    EXPECT_TRUE(posix.is_absolute("/x"));
    EXPECT_FALSE(posix.is_absolute("x/y"));
}

TEST(Paths, RootOfTheDriveOrShare) {
    // The root comes back with backslashes and a closing one even where the input had neither, as
    // //nas/dj shows, but the drive letter keeps its case. C:Music names a drive and still has no
    // root, being relative to that drive's current folder.
    const Case cases[] = {
        {&win, "C:\\Users\\dj\\Music", "C:\\"},
        {&win, "e:/Music", "e:\\"},
        {&win, "E:\\", "E:\\"},
        {&win, "\\\\nas\\dj\\Music\\_Serato_", "\\\\nas\\dj\\"},
        {&win, "//nas/dj", "\\\\nas\\dj\\"},
        {&win, "C:Music", ""},
        {&win, "Music\\House", ""},
        {&posix, "/home/dj", "/"},
        {&posix, "home/dj", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.rules->root(c.in), c.out) << c.in;
    }
}

TEST(Paths, DriveRootIsTheTopOfADriveOrShareItself) {
    const struct {
        const PathRules* rules;
        const char* path;
        bool top;
    } cases[] = {
        {&win, "E:\\", true},
        {&win, "e:/", true},
        {&win, "E:\\Music\\..", true},
        {&win, "\\\\nas\\dj", true},
        {&win, "//nas/dj/", true},
        {&win, "E:\\Music", false},
        {&win, "\\\\nas\\dj\\Sets", false},
        {&win, "E:", false},
        {&win, "Sets", false},
        {&posix, "/", true},
        {&posix, "/home/..", true},
        {&posix, "/home", false},
        {&posix, "home", false},
        {&posix, "", false},
    };
    for (const auto& c : cases) {
        // The path is judged by where it leads, not by its spelling: E:\Music\.. counts as a top.
        // A bare "E:" does not, since it stands for the drive's current folder.
        EXPECT_EQ(is_drive_root(c.path, *c.rules), c.top) << c.path;
    }
}

TEST(Paths, RelativeComparesComponentsWithoutCase) {
    struct RC {
        const PathRules* rules;
        std::string path, start;
        std::optional<std::string> out;
    };
    // Shared leading components are dropped, and each one left in the start becomes a "..". From
    // C:\Users\dj\Music to C:\Tracks\c.mp3 just the root is shared, so three are needed. Different
    // drives have no relative path and give nullopt. Case is ignored under the POSIX rules too,
    // and what remains keeps the case of the path.
    const RC cases[] = {
        {&win, "E:\\Music\\House\\a.mp3", "E:\\Music", "House\\a.mp3"},
        {&win, "e:\\MUSIC\\House\\a.mp3", "E:\\music", "House\\a.mp3"},
        {&win, "E:\\M\xc3\x9csik\\a.mp3", "E:\\m\xc3\xbcsik", "a.mp3"}, // Müsik vs müsik
        {&win, "D:\\Sets\\b.mp3", "E:\\Music", std::nullopt},
        {&win, "C:\\Tracks\\c.mp3", "C:\\Users\\dj\\Music", "..\\..\\..\\Tracks\\c.mp3"},
        {&win, "E:\\Music", "E:\\Music", "."},
        {&win, "E:\\House\\a.mp3", "E:\\", "House\\a.mp3"},
        {&posix, "/srv/Music/House/a.mp3", "/srv/music", "House/a.mp3"},
        {&posix, "/tracks/c.mp3", "/srv/music", "../../tracks/c.mp3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.rules->relative(c.path, c.start), c.out) << c.path << " from " << c.start;
    }
}

TEST(Paths, Utf8RoundTripThroughFilesystemPaths) {
    // The last character lies beyond U+FFFF, so in the wide strings of Windows it takes a
    // surrogate pair, which the way back must join again.
    const std::string name = "M\xc3\xbcsik \xf0\x9f\x8e\xb5";
    EXPECT_EQ(from_fs(to_fs(name)), name);
}

// Windows takes paths past 260 characters only in the long form, and takes that form literally:
// it must be normalised, and it never reaches a user or a stored file.
TEST(Paths, LongFormOfWindowsPaths) {
    const std::pair<std::string, std::string> cases[] = {
        {"E:\\Music\\House", "\\\\?\\E:\\Music\\House"},
        {"e:/Music//House/./x/../a.mp3", "\\\\?\\e:\\Music\\House\\a.mp3"},
        {"C:\\", "\\\\?\\C:\\"},
        {"\\\\nas\\share\\Music", "\\\\?\\UNC\\nas\\share\\Music"},
        {"//nas/share/a/../b", "\\\\?\\UNC\\nas\\share\\b"},
        {"\\\\?\\E:\\x\\..", "\\\\?\\E:\\x\\.."}, // already long: as given
        {"House/a.mp3", "House\\a.mp3"},          // relative: only the separators
        {"..\\x", "..\\x"},
        {"C:x", "C:x"},
        {"\\Music", "\\Music"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(long_form(in), out) << in;
    }
    // The prefix comes off where a drive or share path is left. Without it, Volume{1}\x would read
    // as a relative path.
    const std::pair<std::string, std::string> back[] = {
        {"\\\\?\\E:\\Music", "E:\\Music"},
        {"\\\\?\\UNC\\nas\\share\\Music", "\\\\nas\\share\\Music"},
        {"\\\\?\\Volume{1}\\x", "\\\\?\\Volume{1}\\x"}, // no drive to give back
        {"E:\\Music", "E:\\Music"},
        {"\\\\nas\\share", "\\\\nas\\share"},
    };
    for (const auto& [in, out] : back) {
        EXPECT_EQ(without_long_prefix(in), out) << in;
    }
    if (native.windows()) {
        // Only a path too long for the usual form takes the long one, measured whole.
        const std::string folder = "C:\\" + std::string(200, 'a');
        // The folder has 203 characters and fits the usual limit of 260. With a separator and this
        // name of 106 it comes to 310, so the joined path needs the long form although neither
        // part does.
        const std::string name = std::string(100, 'b') + ".crate";
        EXPECT_EQ(to_fs(folder).wstring().substr(0, 4), L"C:\\a");
        EXPECT_EQ(to_fs(folder, name).wstring().substr(0, 4), L"\\\\?\\");
        EXPECT_EQ(from_fs(to_fs(folder, name)), folder + "\\" + name);
    }
}

} // namespace
} // namespace tolvane::paths
