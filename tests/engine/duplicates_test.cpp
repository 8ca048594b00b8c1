/*
 * Checks how duplicate track references are found across crates and how they are removed,
 * remembered and brought back. The scan tests feed references, with a resolver from stored path to
 * file, into the matchers (name, name with size, content, normalized name) and compare the groups,
 * in one test against a slow reference implementation. The merge tests edit crate files directly
 * and look at the manifest. The removal tests start from a real sync, because what a removal
 * remembers depends on which crates the sync wrote, and then follow the saved state through later
 * syncs, undo and restore.
 */
#include "base/paths.h"
#include "base/text.h"
#include "engine/crates.h"
#include "engine/duplicates.h"
#include "engine/restore.h"
#include "engine/snapshots.h"
#include "engine/sync/plan.h"
#include "engine/sync/run.h"
#include "support/app_env.h"
#include "support/log_capture.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

namespace tolvane {
namespace {

using testing::AppFixture;
using testing::TempTree;
using json = nlohmann::ordered_json;

// The size stays empty, as in a reference just read from a crate; scan fills it in where the
// resolver leads to a file.
TrackRef ref(const std::string& crate, const std::string& path) {
    return {crate, path, {}};
}

// The normalized name drops the extension, letter case, separators and trailing copy markers or
// numbers, so that renamed copies of a track meet in one key. A name made of digits alone ends up
// empty, which the "digits only" case of MatcherExamples shows to be a key like others: 01.mp3 and
// 02.mp3 are grouped.
TEST(NormalizeName, Examples) {
    const std::pair<std::string, std::string> cases[] = {
        {"Track (1).mp3", "track"},
        {"Track - Copy.mp3", "track"},
        {"Track copy 2.mp3", "track"},
        {"Track_02.mp3", "track"},
        {"Track.mp3", "track"},
        {"My Song (Extended Mix).mp3", "mysong(extendedmix)"},
        {"01.mp3", ""},
        {"Copy.mp3", "copy"},          // no marker before "copy": it stays
        {"Track (copy).mp3", "track"}, // brackets are marker characters
        {"Photocopy.mp3", "photocopy"},
        {".hidden", "hidden"}, // a leading dot starts no extension; "." runs then go
        {"Track\xe2\x80\x83(\xd9\xa3).mp3", "track"}, // em space, ARABIC-INDIC DIGIT THREE
        {"A.B.C.mp3", "abc"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(normalize_name(in), out) << in;
    }
}

TEST(Resolve, RelativePathsJoinTheMusicRoot) {
    // The expected strings are built from the native separator, because stored paths use "/" while
    // the resolved ones take the form of the system the test runs on.
    const std::string root = paths::native.windows() ? "E:\\Music" : "/srv/Music";
    const Resolver resolve = make_resolve(root);
    const std::string sep(1, paths::native.separator());
    EXPECT_EQ(resolve("House/a.mp3"), root + sep + "House" + sep + "a.mp3");
    if (paths::native.windows()) {
        // On Windows ".." is folded away: House\..\b.mp3 under E:\Music gives E:\Music\b.mp3.
        EXPECT_EQ(resolve("House\\..\\b.mp3"), root + sep + "b.mp3");
    } else {
        // A backslash is part of a name here.
        EXPECT_EQ(resolve("AC\\DC/a.mp3"), root + "/AC\\DC/a.mp3");
    }
    const std::string absolute = paths::native.windows() ? "D:\\Sets\\x.mp3" : "/media/x.mp3";
    EXPECT_EQ(resolve(absolute), absolute);
    // Without a music root a relative path has nothing to join, so the result is empty rather than
    // the path unchanged.
    EXPECT_EQ(make_resolve("")("House/a.mp3"), std::nullopt);
}

TEST(ContentDigest, ShaOfTheWholeFile) {
    TempTree t;
    t.write("abc.mp3", "abc");
    // The expected value is the SHA-1 of the three bytes "abc", in lower case hex.
    EXPECT_EQ(content_digest(paths::from_fs(t.path("abc.mp3"))),
              "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(content_digest(paths::from_fs(t.path("missing.mp3"))), std::nullopt);
    // A folder with an audio file's name exists but has no content to hash, so it gives no digest,
    // just like a missing file.
    t.mkdir("folder.mp3");
    EXPECT_EQ(content_digest(paths::from_fs(t.path("folder.mp3"))), std::nullopt);
}

// The two names differ, so a group could come only from size or content. If a failed read counted
// as a key, both references would share it and be reported as duplicates.
TEST(Scan, DeepScanLeavesOutWhatCannotBeRead) {
    TempTree t;
    t.mkdir("x/a.mp3"); // folders where the files should be: no size, no content
    t.mkdir("y/b.mp3");
    const Resolver resolve = make_resolve(paths::from_fs(t.root()));
    EXPECT_TRUE(scan({ref("A", "x/a.mp3"), ref("B", "y/b.mp3")}, &resolve, true).empty());
}

TEST(Scan, MatcherExamples) {
    TempTree t;
    // Both files hold the same 10 bytes under names that no name matcher joins, so only the deep
    // scan can pair them. The 10 is the size expected further down.
    t.write("House/a.mp3", "same bytes");
    t.write("Other/twin.wav", "same bytes");
    const Resolver resolve = make_resolve(paths::from_fs(t.root()));
    struct Case {
        const char* name;
        std::vector<TrackRef> refs;
        bool deep;
        std::vector<std::string> matchers; // of the one group expected; empty: no group
    };
    // The expected matchers are in alphabetical order. Where the files do not exist,
    // "filename_size" drops out while the two name matchers still work, as they need no more than
    // the stored path.
    const Case cases[] = {
        {"shared file",
         {ref("A", "House/a.mp3"), ref("B", "House/a.mp3")},
         false,
         {"filename", "filename_size", "normalized"}},
        {"missing file",
         {ref("A", "Gone/g.mp3"), ref("B", "Gone/g.mp3")},
         false,
         {"filename", "normalized"}},
        {"case", {ref("A", "x/a.mp3"), ref("B", "y/A.MP3")}, false, {"filename", "normalized"}},
        {"numbered copy", {ref("A", "Song (1).mp3"), ref("B", "Song.mp3")}, false, {"normalized"}},
        {"digits only", {ref("A", "01.mp3"), ref("B", "02.mp3")}, false, {"normalized"}},
        {"same content", {ref("A", "House/a.mp3"), ref("B", "Other/twin.wav")}, true, {"content"}},
        {"content needs deep", {ref("A", "House/a.mp3"), ref("B", "Other/twin.wav")}, false, {}},
        {"unrelated", {ref("A", "House/a.mp3"), ref("B", "Other/b.mp3")}, true, {}},
    };
    for (const auto& c : cases) {
        const auto groups = scan(c.refs, &resolve, c.deep);
        if (c.matchers.empty()) {
            EXPECT_TRUE(groups.empty()) << c.name;
            continue;
        }
        // Stops here when there is no single group, since the next lines read groups[0].
        ASSERT_EQ(groups.size(), 1u) << c.name;
        EXPECT_EQ(groups[0].matchers, c.matchers) << c.name;
        EXPECT_EQ(groups[0].tracks.size(), 2u) << c.name;
    }
    const auto shared = scan({ref("A", "House/a.mp3"), ref("B", "House/a.mp3")}, &resolve);
    EXPECT_EQ(shared[0].tracks[0].size, 10u);
    const auto missing = scan({ref("A", "Gone/g.mp3"), ref("B", "Gone/g.mp3")}, &resolve);
    EXPECT_EQ(missing[0].tracks[0].size, std::nullopt);
}

// Sizes are read folder by folder on several threads: each reference still gets its own file's.
TEST(Scan, EveryReferenceOfManyFoldersGetsItsOwnFilesSize) {
    TempTree t;
    std::vector<TrackRef> refs;
    const int folders = 300;
    for (int i = 0; i < folders; ++i) {
        const std::string folder = "F" + std::to_string(i);
        // Sizes run from 1 to 300 bytes, a different one for each folder's a.mp3, so a size handed
        // to the wrong reference shows up below.
        t.write(folder + "/a.mp3", std::string(static_cast<std::size_t>(i + 1), 'a'));
        t.write(folder + "/b.mp3", "b");
        refs.push_back(ref("A", folder + "/a.mp3"));
        refs.push_back(ref("B", folder + "/b.mp3"));
    }
    const Resolver resolve = make_resolve(paths::from_fs(t.root()));
    const auto groups = scan(refs, &resolve);
    // All a.mp3 references fall into one group by name and all b.mp3 into another, so all 600
    // appear in the result. Keying by path makes the check independent of the order of the groups.
    std::map<std::string, std::optional<std::uint64_t>> size_of;
    for (const auto& group : groups) {
        for (const auto& track : group.tracks) {
            size_of[track.path] = track.size;
        }
    }
    ASSERT_EQ(size_of.size(), refs.size());
    for (int i = 0; i < folders; ++i) {
        const std::string folder = "F" + std::to_string(i);
        EXPECT_EQ(size_of[folder + "/a.mp3"], static_cast<std::uint64_t>(i + 1)) << folder;
        EXPECT_EQ(size_of[folder + "/b.mp3"], 1u) << folder;
    }
}

// The deep scan reads a file's first block before the whole file: only the whole content decides,
// on either side of the block's size.
TEST(Scan, DeepScanComparesWholeContentsAcrossTheFirstBlock) {
    TempTree t;
    // Needs a size of at least 1, because it overwrites the last byte. Two files that differ only
    // in "last" share everything before it, so beyond one block their difference lies outside the
    // first block.
    auto bytes = [](std::size_t size, char fill, char last) {
        std::string b(size, fill);
        b.back() = last;
        return b;
    };
    const std::size_t block = 65536;
    const struct {
        const char* name;
        std::string first, second;
        bool same;
    } cases[] = {
        {"small twins", "same", "same", true},
        {"a block exactly", bytes(block, 'a', 'z'), bytes(block, 'a', 'z'), true},
        {"a block, last byte differs", bytes(block, 'a', 'y'), bytes(block, 'a', 'z'), false},
        {"one past a block", bytes(block + 1, 'a', 'z'), bytes(block + 1, 'a', 'z'), true},
        {"past the block, last byte differs", bytes(3 * block, 'a', 'y'),
         bytes(3 * block, 'a', 'z'), false},
        {"same size, other start", bytes(3 * block, 'a', 'z'), bytes(3 * block, 'b', 'z'), false},
        {"other sizes", bytes(2 * block, 'a', 'a'), bytes(2 * block + 1, 'a', 'a'), false},
    };
    // The names first.wav and second.aif have nothing in common for the name matchers, so a group
    // here can come only from the content.
    for (const auto& c : cases) {
        TempTree files;
        files.write("x/first.wav", c.first);
        files.write("y/second.aif", c.second);
        const Resolver resolve = make_resolve(paths::from_fs(files.root()));
        const auto groups =
            scan({ref("A", "x/first.wav"), ref("B", "y/second.aif")}, &resolve, true);
        if (!c.same) {
            EXPECT_TRUE(groups.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(groups.size(), 1u) << c.name;
        EXPECT_EQ(groups[0].matchers, std::vector<std::string>{"content"}) << c.name;
    }
    // Several files of one size and one first block: a few are compared with each other, many
    // hashed; either way only the whole content groups them.
    for (const int count : {4, 9}) {
        TempTree files;
        std::vector<TrackRef> refs;
        for (int k = 0; k < count; ++k) {
            // The letter keeps the normalized names apart: digits alone would all normalize to the
            // same empty name and join the files whatever they hold. For k = 4 the name is
            // m/4-e.wav.
            const std::string name =
                "m/" + std::to_string(k) + "-" + std::string(1, 'a' + k) + ".wav";
            // The files differ in the last byte alone, which is '0', '1' or '2' by k % 3, so size
            // and first block are the same for all of them.
            files.write(name, bytes(3 * block, 'm', static_cast<char>('0' + k % 3)));
            refs.push_back(ref("C" + std::to_string(k), name));
        }
        const Resolver resolve = make_resolve(paths::from_fs(files.root()));
        const auto groups = scan(refs, &resolve, true);
        // Files k, k + 3, k + 6 hold the same bytes.
        ASSERT_EQ(groups.size(), count == 4 ? 1u : 3u) << count;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            EXPECT_EQ(groups[g].matchers, std::vector<std::string>{"content"});
            ASSERT_EQ(groups[g].tracks.size(), count == 4 ? 2u : 3u) << count;
            // Groups come in the order of their first reference, and tracks in input order: group
            // 1 starts with C1 and C4.
            EXPECT_EQ(groups[g].tracks[0].crate, "C" + std::to_string(g));
            EXPECT_EQ(groups[g].tracks[1].crate, "C" + std::to_string(g + 3));
        }
    }
    // One file that two crates list shares its content with itself, whatever its size; with a
    // copy beside it, all three references are one group.
    t.write("Big/one.wav", bytes(3 * block, 'q', 'q'));
    const Resolver resolve = make_resolve(paths::from_fs(t.root()));
    const std::vector<TrackRef> twice = {ref("A", "Big/one.wav"), ref("B", "Big/one.wav")};
    auto groups = scan(twice, &resolve, true);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].matchers,
              (std::vector<std::string>{"content", "filename", "filename_size", "normalized"}));
    t.write("Copy/two.flac", bytes(3 * block, 'q', 'q'));
    // The copy stands between the two references to one.wav and shares no name with them, so only
    // its content can bring it into their group.
    groups = scan({twice[0], ref("C", "Copy/two.flac"), twice[1]}, &resolve, true);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].tracks.size(), 3u);
}

TEST(Scan, ChainsLinkThreeThroughTwoMatchers) {
    // Song.mp3 and song.mp3 share a file name once case is ignored. "Song (2).flac" joins them
    // through its normalized name alone. No resolver is passed, so sizes stay empty and
    // "filename_size" cannot match.
    const auto groups = scan({ref("A", "x/Song.mp3"), ref("B", "y/song.mp3"),
                              ref("C", "z/Song (2).flac"), ref("D", "other.mp3")});
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].matchers, (std::vector<std::string>{"filename", "normalized"}));
    EXPECT_EQ(groups[0].tracks,
              (std::vector<TrackRef>{ref("A", "x/Song.mp3"), ref("B", "y/song.mp3"),
                                     ref("C", "z/Song (2).flac")}));
}

// The definition, literally: every pair of every bucket, joined in order.
std::vector<DuplicateGroup>
all_pairs_scan(const std::vector<TrackRef>& refs,
               const std::vector<std::pair<std::string, std::vector<std::string>>>& keyed) {
    // Each entry of keyed is a matcher's name with one key per reference, in the order of refs;
    // the key "\x01none" means the matcher has nothing to compare there. Equal keys become pairs,
    // pairs are joined with union-find, and each root with two or more members becomes a group.
    const std::size_t n = refs.size();
    std::vector<std::size_t> parent(n);
    for (std::size_t i = 0; i < n; ++i) {
        parent[i] = i;
    }
    auto find = [&](std::size_t x) {
        while (parent[x] != x) {
            // Points x at its grandparent on the way up, which shortens later walks without
            // changing the root. A root is its own parent, so the double lookup stays in range.
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    };
    std::vector<std::pair<std::string, std::vector<std::pair<std::size_t, std::size_t>>>> pairs;
    for (const auto& [name, keys] : keyed) {
        // Remembers the keys as they first appear, because the map would hand them out sorted and
        // the pairs must be joined in input order.
        std::vector<std::string> order;
        std::map<std::string, std::vector<std::size_t>> buckets;
        for (std::size_t i = 0; i < n; ++i) {
            // Without this, all references that lack a file would meet in one bucket and count as
            // duplicates of each other.
            if (keys[i] == "\x01none") {
                continue;
            }
            if (!buckets.count(keys[i])) {
                order.push_back(keys[i]);
            }
            buckets[keys[i]].push_back(i);
        }
        std::vector<std::pair<std::size_t, std::size_t>> list;
        for (const auto& k : order) {
            const auto& b = buckets[k];
            // Bucket {0, 3, 5} gives (0,3), (0,5), (3,5). Indices were added in rising order, so
            // the first of a pair is the smaller; a bucket of one gives no pair.
            for (std::size_t x = 0; x < b.size(); ++x) {
                for (std::size_t y = x + 1; y < b.size(); ++y) {
                    list.emplace_back(b[x], b[y]);
                }
            }
        }
        if (!list.empty()) {
            pairs.emplace_back(name, list);
        }
    }
    for (const auto& [name, list] : pairs) {
        for (const auto& [a, b] : list) {
            const auto ra = find(a), rb = find(b);
            if (ra != rb) {
                // The first reference's root stays on top, so the order of joining decides which
                // index ends up as root. With {1, 3} and {0, 2} already joined, the pair (1,2)
                // hangs root 0 under root 1.
                parent[rb] = ra;
            }
        }
    }
    std::vector<std::vector<std::size_t>> members(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Filled with i rising, so the tracks of a group keep the order of refs even when the root
        // is not the smallest index.
        members[find(i)].push_back(i);
    }
    std::vector<DuplicateGroup> groups;
    // Groups come out by rising root index, and scan has to match that order too, since the
    // results are compared as whole vectors.
    for (std::size_t root = 0; root < n; ++root) {
        if (members[root].size() < 2) {
            continue;
        }
        DuplicateGroup g;
        std::set<std::size_t> in(members[root].begin(), members[root].end());
        for (const auto& [name, list] : pairs) {
            for (const auto& [a, b] : list) {
                if (in.count(a) && in.count(b)) {
                    g.matchers.push_back(name);
                    // One pair inside the group is enough to name the matcher. The break leaves
                    // the inner loop only, so the next matcher is still looked at and no name is
                    // added twice.
                    break;
                }
            }
        }
        std::sort(g.matchers.begin(), g.matchers.end());
        for (auto i : members[root]) {
            g.tracks.push_back(refs[i]);
        }
        groups.push_back(g);
    }
    return groups;
}

TEST(Scan, SameGroupsAsJoiningEveryPair) {
    // Six files: sizes shared between some, contents shared between others.
    TempTree t;
    // Files 0, 1 and 2 share a size, but only 0 and 1 share their content; 3 and 5 share both and
    // 4 stands alone. Size and content therefore lead to different groups.
    const std::vector<std::string> contents = {"aaaa", "aaaa", "bbbb", "cc", "dddddd", "cc"};
    std::vector<std::string> files;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        files.push_back(paths::from_fs(t.write("f" + std::to_string(i), contents[i])));
    }
    // Each stored path resolves to one of the files, or (for folder "c") to nothing.
    const Resolver resolve = [&](const std::string& stored) -> std::optional<std::string> {
        if (stored[0] == 'c') {
            return std::nullopt;
        }
        // Hashing the stored path gives the same file each time that path is asked for, so scan
        // and the reference implementation see the same sizes and contents. Different stored paths
        // often land on one file.
        return files[std::hash<std::string>{}(stored) % files.size()];
    };
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(2024);
    // Chosen to collide in different ways: Song and song by file name, "Song (1)" and "Song -
    // Copy" with them by normalized name only, 01 and 02 through an empty normalized name.
    const std::vector<std::string> stems = {"Song", "song", "Song (1)", "Song - Copy", "Intro",
                                            "01",   "02",   "Track_3",  "Mix",         "mix copy"};
    for (int round = 0; round < 400; ++round) {
        std::vector<TrackRef> refs;
        // Between 2 and 41 references.
        const int n = 2 + static_cast<int>(rng() % 40);
        for (int i = 0; i < n; ++i) {
            const std::string folder = std::string(1, static_cast<char>('a' + rng() % 3));
            const std::string ext = rng() % 2 ? ".mp3" : ".FLAC";
            refs.push_back(ref("C" + std::to_string(rng() % 4),
                               folder + "/" + stems[rng() % stems.size()] + ext));
        }
        const bool deep = round % 2 == 1;
        const std::string none = "\x01none";
        std::vector<std::string> names, sized, content, normalized;
        // The references given to scan carry no sizes, but those in its groups do. The expected
        // side works on a copy with sizes filled in, so that whole tracks can be compared.
        std::vector<TrackRef> with_sizes = refs;
        for (auto& r : with_sizes) {
            const std::string last = r.path.substr(r.path.rfind('/') + 1);
            names.push_back(text::lower(last));
            normalized.push_back(normalize_name(last));
            const auto file = resolve(r.path);
            if (file) {
                r.size = std::filesystem::file_size(paths::to_fs(*file));
            }
            // The key is the lowered name and the size, such as "song.mp3|4". r.size may be read
            // here because it was set just above whenever there is a file.
            sized.push_back(file ? names.back() + "|" + std::to_string(*r.size) : none);
            content.push_back(file ? *content_digest(*file) : none);
        }
        // The order of the matchers matters: it is the order in which pairs are joined, which
        // decides the roots and with them the order of the expected groups. "content" therefore
        // has to go in before "normalized".
        std::vector<std::pair<std::string, std::vector<std::string>>> keyed = {
            {"filename", names}, {"filename_size", sized}};
        if (deep) {
            keyed.emplace_back("content", content);
        }
        keyed.emplace_back("normalized", normalized);
        const auto expected = all_pairs_scan(with_sizes, keyed);
        ASSERT_EQ(scan(refs, &resolve, deep), expected) << "round " << round;
    }
}

// What a sync writes, a scan of the folder resolves: sizes for the quick scan, contents for the
// deep one, in Serato's own layout (the library inside the music folder) and beside it.
TEST(ScanSubcrates, FindsTheFilesASyncStored) {
    for (const std::string library : {"Music/_Serato_/Subcrates", "Serato/_Serato_/Subcrates"}) {
        TempTree t;
        t.write("Music/House/a.mp3", "same bytes");
        t.write("Music/Other/twin.wav", "same bytes");
        t.write("Music/Other/a.mp3", "other");
        const std::string subcrates = paths::from_fs(t.mkdir(library));
        Settings cfg = default_config();
        cfg["serato_subcrates"] = subcrates;
        // The test files hold 5 and 10 bytes, so the size floor is lowered to let them into the
        // plan.
        cfg["min_file_size"] = 1;
        cfg["roots"] =
            json::array({{{"path", paths::from_fs(t.path("Music"))}, {"as_crate", false}}});
        // Writes the crates straight from the plan, with the file names and bytes a sync would
        // use, so the stored paths are the ones the scan has to resolve.
        for (const auto& [name, tracks] : build_plan_from_roots(cfg).plan) {
            t.write(library + "/" + crate_file_name(name), build_crate_bytes(tracks));
        }
        // The two a.mp3 files share their name but hold 10 and 5 bytes, so "filename_size" must
        // not appear. An unresolved path would show up as an empty size in the set below.
        const auto quick = scan_subcrates(subcrates, false);
        ASSERT_EQ(quick.size(), 1u) << library;
        EXPECT_EQ(quick[0].matchers, (std::vector<std::string>{"filename", "normalized"}));
        ASSERT_EQ(quick[0].tracks.size(), 2u);
        // Crates come in folder listing order.
        std::set<std::optional<std::uint64_t>> sizes{quick[0].tracks[0].size,
                                                     quick[0].tracks[1].size};
        EXPECT_EQ(sizes, (std::set<std::optional<std::uint64_t>>{5u, 10u}));

        // twin.wav has the content of House/a.mp3, which shares its name with Other/a.mp3, so the
        // deep scan links all three although twin.wav and Other/a.mp3 have nothing in common.
        const auto deep = scan_subcrates(subcrates, true);
        ASSERT_EQ(deep.size(), 1u) << library;
        EXPECT_EQ(deep[0].matchers,
                  (std::vector<std::string>{"content", "filename", "normalized"}));
        ASSERT_EQ(deep[0].tracks.size(), 3u);
        for (const auto& track : deep[0].tracks) {
            EXPECT_TRUE(track.size.has_value()) << track.path;
        }
    }
}

// Runs merge_duplicates on crate files written directly, without a sync, so the manifest holds
// only what a test puts into it.
class Merge : public ::testing::Test {
protected:
    Merge() {
        cfg = default_config();
        cfg["serato_subcrates"] = paths::from_fs(app.tree.path("lib/Subcrates"));
        state = default_state();
    }
    void crate(const std::string& file, const std::vector<std::string>& tracks) {
        app.tree.write("lib/Subcrates/" + file, build_crate_bytes(tracks));
    }
    std::vector<std::string> tracks(const std::string& file) {
        return read_crate_paths(paths::from_fs(app.tree.path("lib/Subcrates/" + file)));
    }
    AppFixture app;
    Settings cfg;
    AppState state;
};

TEST_F(Merge, DropsEveryOccurrenceAndDeletesEmptiedCrates) {
    crate("A.crate", {"x.mp3", "y.mp3", "x.mp3"});
    crate("B.crate", {"x.mp3"});
    crate("Mine.crate", {"z.mp3"});
    // Removals are keyed by crate name without the extension, while the manifest lists file names
    // with it. "Nope" has no file: it must be passed over and not created.
    Removals removals;
    removals["A"] = {"x.mp3"};
    removals["B"] = {"x.mp3"};
    removals["Nope"] = {"x.mp3"};
    state["manifest"] = json::array({"A.crate", "B.crate"});
    merge_duplicates(cfg, state, removals);
    // Both x.mp3 entries go, which leaves y.mp3. B held nothing else, so its file is deleted
    // instead of being written empty.
    EXPECT_EQ(tracks("A.crate"), std::vector<std::string>{"y.mp3"});
    EXPECT_FALSE(app.tree.exists("lib/Subcrates/B.crate"));
    EXPECT_FALSE(app.tree.exists("lib/Subcrates/Nope.crate"));
    // The deleted crate leaves the manifest; the DJ's own crate does not join it.
    EXPECT_EQ(state["manifest"], json::array({"A.crate"}));
}

TEST_F(Merge, CrateThatCannotBeRewrittenIsLoggedAndCountedUnchanged) {
    testing::LogCapture log;
    // The folder inside makes Stuck.crate a folder that is not empty, so deleting it as an emptied
    // crate fails on any system.
    app.tree.mkdir("lib/Subcrates/Stuck.crate/inside"); // a folder: reads as an empty crate
    crate("A.crate", {"x.mp3", "y.mp3"});
    Removals removals;
    removals["Stuck"] = {"x.mp3"};
    removals["A"] = {"y.mp3"};
    state["manifest"] = json::array({"A.crate", "Stuck.crate"});
    merge_duplicates(cfg, state, removals);
    EXPECT_TRUE(log.contains("WARNING tolvane.duplicates: duplicate merge: cannot remove empty "
                             "crate Stuck.crate"));
    // The failure with one crate does not keep the other from being rewritten. Stuck.crate is
    // still on disk, so it stays in the manifest.
    EXPECT_EQ(tracks("A.crate"), std::vector<std::string>{"x.mp3"});
    EXPECT_EQ(state["manifest"], json::array({"A.crate", "Stuck.crate"}));
}

// No crate is written here, so the Subcrates folder does not exist. The manifest must survive
// that: a missing library is not the same as crates that were deleted.
TEST_F(Merge, NoSubcratesFolderChangesNothing) {
    state["manifest"] = json::array({"keep.crate"});
    merge_duplicates(cfg, state, Removals{{"A", {"x.mp3"}}});
    EXPECT_EQ(state["manifest"], json::array({"keep.crate"}));
}

// ---- a removal as the desktop runs it, and every sync after it ----

// Crates made by a real sync from music folders, then references removed from them.
class Removal : public ::testing::Test {
protected:
    Removal() {
        for (const auto* rel : {"music/House/a.mp3", "music/House/b.mp3", "music/Solo/s.mp3"}) {
            app.tree.write(rel, "audio");
        }
        cfg = default_config();
        cfg["min_file_size"] = 1;
        cfg["roots"] = json::array({{{"path", paths::from_fs(app.tree.path("music"))}}});
        cfg["serato_subcrates"] = paths::from_fs(app.tree.path("lib/_Serato_/Subcrates"));
        cfg["serato_processes"] = json::array({testing::kSeratoStandIn});
        state = default_state();
    }
    // A stored track path, as the sync writes it.
    std::string track(const std::string& rel) const {
        return to_serato_path(paths::from_fs(app.tree.path("music/" + rel)),
                              serato_music_root(serato_subcrates(cfg)));
    }
    std::string rel(const std::string& file) const { return "lib/_Serato_/Subcrates/" + file; }
    std::vector<std::string> tracks(const std::string& file) const {
        return read_crate_paths(paths::from_fs(app.tree.path(rel(file))));
    }
    // Without a plan the sync builds one from the roots in cfg; with one it applies that plan. The
    // save callback writes the state to disk, so that tests can compare load_state with the state
    // in memory.
    SyncOutcome sync(std::shared_ptr<const CratePlan> plan = nullptr, bool report_only = false) {
        SyncRequest request;
        request.plan = std::move(plan);
        request.report_only = report_only;
        request.save = [](const AppState& now) { save_state(now); };
        return run_sync(cfg, state, request);
    }
    // Each save: the state given and what House.crate held on disk at that moment.
    RemovalOutcome remove(const Removals& removals) {
        // Reading House.crate inside the callback shows whether a save came before or after the
        // crate was rewritten, which the final state alone could not tell.
        return remove_duplicates_and_save(cfg, state, removals, [this](const AppState& now) {
            save_state(now);
            saves.emplace_back(now, tracks("House.crate"));
        });
    }
    AppFixture app;
    Settings cfg;
    AppState state;
    std::vector<std::pair<AppState, std::vector<std::string>>> saves;
};

TEST_F(Removal, TakesASnapshotFirstLogsEachCrateAndRemembersWhatASyncWouldPutBack) {
    sync();
    ASSERT_EQ(tracks("House.crate"),
              (std::vector<std::string>{track("House/a.mp3"), track("House/b.mp3")}));
    // The DJ's own crate, which no sync writes: nothing of it needs remembering.
    app.tree.write(rel("Mine.crate"),
                   build_crate_bytes({track("House/a.mp3"), track("Solo/s.mp3")}));
    // Counted beforehand so that the check below looks only at the snapshot the removal adds,
    // whatever the sync has already taken.
    const std::size_t builds_before = list_snapshots(state).size();

    testing::LogCapture log;
    Removals removals;
    removals["House"] = {track("House/a.mp3")};
    removals["Mine"] = {track("House/a.mp3")};
    removals["Solo"] = {track("Solo/s.mp3")}; // its only track: the crate goes
    const RemovalOutcome out = remove(removals);

    // The backup holds the crates as they were before the removal.
    ASSERT_TRUE(out.snapshot);
    ASSERT_EQ(list_snapshots(state).size(), builds_before + 1);
    EXPECT_EQ(list_snapshots(state).front().path, *out.snapshot);
    // Three crates with five tracks: House has 2, Mine 2 and Solo 1.
    EXPECT_EQ(snapshot_counts(*out.snapshot), (std::pair<int, int>(3, 5)));
    EXPECT_TRUE(log.contains("INFO tolvane.snapshots: snapshot saved as build " +
                             build_label(list_snapshots(state).front().build) + ": " +
                             *out.snapshot));
    // Every crate changed is in the log, as a sync's are.
    EXPECT_TRUE(log.contains("INFO tolvane.sync: crate updated: House.crate (1 tracks)"));
    EXPECT_TRUE(log.contains("INFO tolvane.sync: crate updated: Mine.crate (1 tracks)"));
    EXPECT_TRUE(log.contains("INFO tolvane.sync: crate deleted: Solo.crate"));
    // House and Mine each go from two tracks to one and are rewritten; Solo goes from one to none
    // and is deleted.
    EXPECT_EQ(out.merged.rewritten, 2);
    EXPECT_EQ(out.merged.deleted, 1);
    EXPECT_TRUE(out.merged.failures.empty());

    // Only the program's crates remember their removed tracks, and that was saved, with the
    // snapshot, before any crate changed.
    const ExcludedTracks remembered{{"House.crate", {track("House/a.mp3")}},
                                    {"Solo.crate", {track("Solo/s.mp3")}}};
    EXPECT_EQ(excluded_tracks(state), remembered);
    // The first save has to come before the crates change: if the program stopped in between, the
    // saved state would already know the snapshot and the tracks to leave out. The second stores
    // the state after the merge.
    ASSERT_EQ(saves.size(), 2u);
    EXPECT_EQ(excluded_tracks(saves.front().first), remembered);
    EXPECT_EQ(list_snapshots(saves.front().first).size(), builds_before + 1);
    EXPECT_EQ(saves.front().second.size(), 2u) << "House.crate not rewritten yet";
    EXPECT_EQ(load_state(), state);
    // Solo left the manifest with its file, and being rewritten did not bring Mine.crate into it.
    EXPECT_EQ(manifest(state), (std::vector<std::string>{"House.crate"}));
}

TEST_F(Removal, EverySyncLeavesTheRemovedTracksOut) {
    // The plan comes from a report-only sync and still holds both removed tracks, so the
    // exclusions must also be applied to a plan that is handed in, not just to one being built.
    sync();
    // A preview made before the removal, applied after it (the window's Apply now).
    const auto previewed = sync(nullptr, true).plan;
    Removals removals;
    removals["House"] = {track("House/a.mp3")};
    removals["Solo"] = {track("Solo/s.mp3")};
    remove(removals);
    const std::string house_bytes = app.tree.read(rel("House.crate"));

    struct Case {
        const char* name;
        std::shared_ptr<const CratePlan> plan;
        bool report_only;
    };
    // The three runs share one tree. Each must leave the crates as they are, which is checked by
    // bytes, so the next starts from the same state.
    for (const auto& c : {Case{"built", nullptr, false}, Case{"previewed", previewed, false},
                          Case{"report", nullptr, true}}) {
        const SyncOutcome outcome = sync(c.plan, c.report_only);
        // House keeps its one track, the emptied Solo is not made again.
        EXPECT_EQ(outcome.plan->at("House"), std::vector<std::string>{track("House/b.mp3")})
            << c.name;
        EXPECT_FALSE(outcome.plan->contains("Solo")) << c.name;
        // House.crate already holds what the filtered plan asks for, so it is reported as skipped,
        // with its one remaining track.
        EXPECT_EQ(outcome.report->skip,
                  (std::vector<std::pair<std::string, int>>{{"House.crate", 1}}))
            << c.name;
        // Solo would be listed here if its crate were planned without regard to the removal.
        EXPECT_TRUE(outcome.report->create.empty()) << c.name;
        // What the Sync tab notes beside the crate.
        EXPECT_EQ(outcome.report->removed_left_out,
                  (std::vector<std::pair<std::string, int>>{{"House.crate", 1}}))
            << c.name;
        EXPECT_EQ(app.tree.read(rel("House.crate")), house_bytes) << c.name;
        EXPECT_FALSE(app.tree.exists(rel("Solo.crate"))) << c.name;
    }
}

TEST_F(Removal, UndoBringsBackTheRemovedTracksThatWentWithThoseCrates) {
    sync();
    Removals removals;
    removals["House"] = {track("House/a.mp3")};
    remove(removals);
    // Restores without naming a build, so the first call goes back to before the removal and the
    // second to before the first. A failed ASSERT inside the lambda ends the lambda, not the test.
    auto undo = [&] {
        const RestoreOutcome restored = restore_and_save(
            cfg, state, std::nullopt, [](const AppState& now) { save_state(now); });
        ASSERT_TRUE(restored.restored) << restored.error;
    };

    // Back to before the removal: the track is there and nothing keeps it out.
    undo();
    EXPECT_EQ(tracks("House.crate").size(), 2u);
    EXPECT_TRUE(excluded_tracks(state).empty());
    EXPECT_TRUE(excluded_tracks(load_state()).empty());
    // The sync shows that the exclusion is really gone: had it been kept, this run would take
    // a.mp3 out of House.crate again.
    sync();
    EXPECT_EQ(tracks("House.crate").size(), 2u);

    // Undoing the undo brings back the removal, and what it remembered.
    undo();
    EXPECT_EQ(tracks("House.crate"), std::vector<std::string>{track("House/b.mp3")});
    // The exclusions travel with the snapshots. Without them the crate would come back short of
    // a.mp3, but the sync below would add it again.
    EXPECT_EQ(excluded_tracks(load_state()),
              (ExcludedTracks{{"House.crate", {track("House/a.mp3")}}}));
    sync();
    EXPECT_EQ(tracks("House.crate"), std::vector<std::string>{track("House/b.mp3")});
}

TEST_F(Removal, ARestoredTrackIsPutBackByTheNextSync) {
    sync();
    Removals removals;
    removals["House"] = {track("House/a.mp3")};
    removals["Solo"] = {track("Solo/s.mp3")};
    remove(removals);
    ASSERT_EQ(removed_tracks(state),
              (std::vector<RemovedTrack>{{"House.crate", track("House/a.mp3")},
                                         {"Solo.crate", track("Solo/s.mp3")}}));

    int saved = 0;
    // Returns how many remembered tracks were dropped from the exclusions. It changes the state
    // alone; the crates get their tracks back at the next sync.
    auto restore = [&](const std::vector<RemovedTrack>& tracks) {
        return restore_removed_tracks(cfg, state, tracks, [&](const AppState& now) {
            save_state(now);
            ++saved;
        });
    };
    // Two tracks are asked for but never.mp3 was not remembered, so the count is 1, and both are
    // handled with a single save.
    EXPECT_EQ(restore({{"House.crate", track("House/a.mp3")}, {"House.crate", "never.mp3"}}), 1);
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(removed_tracks(load_state()),
              (std::vector<RemovedTrack>{{"Solo.crate", track("Solo/s.mp3")}}));
    // Nothing left to drop: nothing saved.
    EXPECT_EQ(restore({{"House.crate", track("House/a.mp3")}}), 0);
    EXPECT_EQ(saved, 1);

    const SyncOutcome outcome = sync();
    EXPECT_EQ(tracks("House.crate").size(), 2u);
    // Solo is still kept out, yet it is not listed: its only track is excluded, so the plan has no
    // such crate to note it beside.
    EXPECT_TRUE(outcome.report->removed_left_out.empty());
    EXPECT_FALSE(app.tree.exists(rel("Solo.crate")));

    restore({{"Solo.crate", track("Solo/s.mp3")}});
    // Dropping the last remembered track removes the key itself from the saved state instead of
    // leaving an empty entry.
    EXPECT_FALSE(load_state().contains("excluded_tracks"));
    sync();
    EXPECT_EQ(tracks("Solo.crate"), std::vector<std::string>{track("Solo/s.mp3")});
}

} // namespace
} // namespace tolvane
