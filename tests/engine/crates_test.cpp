#include "base/paths.h"
#include "base/text.h"
#include "engine/crates.h"
#include "platform/directory.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

namespace tolvane {
namespace {

using testing::TempTree;

std::uint32_t be32(const std::string& b, std::size_t at) {
    return (std::uint32_t(static_cast<unsigned char>(b[at])) << 24) |
           (std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 8) |
           std::uint32_t(static_cast<unsigned char>(b[at + 3]));
}

// The layout as the file format states it, checked byte by byte against the writer.
TEST(BuildCrate, EmptyCrateLayout) {
    const std::string b = build_crate({});
    ASSERT_EQ(b.size(), 338u);
    EXPECT_EQ(b.substr(0, 8), std::string("vrsn\0\0\0\x38", 8));
    // "1.0/Serato ScratchLive Crate" as UTF-16BE: every ASCII letter preceded by a zero byte.
    EXPECT_EQ(b.substr(8, 6), std::string("\0"
                                          "1\0.\0"
                                          "0",
                                          6));
    std::size_t at = 64;
    const std::pair<const char*, std::size_t> columns[] = {
        {"song", 38},  {"artist", 42}, {"bpm", 34},    {"key", 34},
        {"album", 40}, {"length", 42}, {"comment", 44}};
    for (const auto& [name, size] : columns) {
        ASSERT_EQ(b.substr(at, 4), "ovct") << name;
        EXPECT_EQ(be32(b, at + 4), size - 8) << name;
        EXPECT_EQ(b.substr(at + 8, 4), "tvcn");
        EXPECT_EQ(be32(b, at + 12), 2 * std::string(name).size());
        at += size;
    }
    EXPECT_EQ(at, 338u);
}

TEST(BuildCrate, EachTrackAddsItsRecord) {
    const std::string base = build_crate({});
    const std::string b = build_crate({"House/a.mp3"}); // 11 characters
    ASSERT_EQ(b.size(), 338u + 38u);
    EXPECT_EQ(b.substr(0, 338), base);
    EXPECT_EQ(b.substr(338, 4), "otrk");
    EXPECT_EQ(be32(b, 342), 0x1Eu);
    EXPECT_EQ(b.substr(346, 4), "ptrk");
    EXPECT_EQ(be32(b, 350), 0x16u);
    EXPECT_EQ(b.substr(354, 4), std::string("\0H\0o", 4));
    // A character beyond the Basic Multilingual Plane takes two code units.
    EXPECT_EQ(build_crate({"\xf0\x9f\x8e\xb5"}).size(), 338u + 16u + 4u);
}

TEST(BuildCrate, ExplicitColumnsReplaceTheDefaults) {
    const std::string b = build_crate({}, {{"song", "100"}});
    EXPECT_EQ(b.size(), 64u + 8u + 16u + 14u);
    EXPECT_EQ(build_crate({}, {}), build_crate({}));
}

// The quick comparison must agree with comparing canonical bytes in every case.
TEST(BuildCrate, SameContentMeansEqualCanonicalBytes) {
    using List = std::vector<std::string>;
    const std::pair<List, List> cases[] = {
        {{"a.mp3", "b.mp3"}, {"a.mp3", "b.mp3"}},
        {{"a.mp3", "b.mp3"}, {"b.mp3", "a.mp3"}},
        {{"a.mp3"}, {"a.mp3", "a.mp3"}},
        {{}, {}},
        {{"\xff.mp3"}, {"\xfe.mp3"}}, // not valid text: both written as U+FFFD
        {{"\xff.mp3"}, {"\xef\xbf\xbd.mp3"}},
        {{"\xff.mp3"}, {"x.mp3"}},
        {{"caf\xc3\xa9"}, {"CAF\xc3\x89"}},
    };
    for (const auto& [a, b] : cases) {
        EXPECT_EQ(same_crate_content(a, b), build_crate_bytes(a) == build_crate_bytes(b))
            << ::testing::PrintToString(a) << " vs " << ::testing::PrintToString(b);
    }
}

TEST(CrateText, StrictUtf16) {
    EXPECT_EQ(decode_text(encode_text("D:/Sets/\xc3\xa9\xf0\x9f\x8e\xb5.mp3")),
              "D:/Sets/\xc3\xa9\xf0\x9f\x8e\xb5.mp3");
    EXPECT_EQ(encode_text("\xf0\x9f\x8e\xb5"), std::string("\xd8\x3c\xdf\xb5", 4));
    EXPECT_THROW(decode_text(std::string("\0a\0", 3)), TextDecodeError);
    EXPECT_THROW(decode_text(std::string("\xd8\x3c", 2)), TextDecodeError);    // high alone
    EXPECT_THROW(decode_text(std::string("\xd8\x3c\0a", 4)), TextDecodeError); // high + char
    EXPECT_THROW(decode_text(std::string("\xdf\xb5\0a", 4)), TextDecodeError); // low alone
}

TEST(ReadCrate, RoundTripKeepsOrderAndText) {
    const std::vector<std::string> paths = {"b.mp3", "A/a.mp3", "\xf0\x9f\x8e\xb5/x.flac",
                                            "D:/Sets/House/track.mp3", ""};
    EXPECT_EQ(read_crate_paths_from_bytes(build_crate(paths)), paths);
}

TEST(ReadCrate, DamagedFiles) {
    const std::string two = build_crate({"House/a.mp3", "House/b.mp3"});
    const std::string one = build_crate({"House/a.mp3"});
    const std::size_t last = one.size(); // where the second otrk starts
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> paths;
        bool fails;
    };
    const Case cases[] = {
        {"cut inside the ptrk header", two.substr(0, last + 8 + 5), {"House/a.mp3"}, false},
        {"cut inside the otrk header", two.substr(0, last + 3), {"House/a.mp3"}, false},
        {"cut after 4 text bytes", two.substr(0, last + 16 + 4), {"House/a.mp3", "Ho"}, false},
        {"cut after 5 text bytes", two.substr(0, last + 16 + 5), {}, true},
        {"unknown tag between tracks",
         one + make_record("zzzz", "1234") + make_record("otrk", make_text("ptrk", "b.mp3")),
         {"House/a.mp3", "b.mp3"},
         false},
        {"several ptrk in one otrk",
         make_record("otrk",
                     make_text("ptrk", "x") + make_text("tvcn", "n") + make_text("ptrk", "y")),
         {"x", "y"},
         false},
        {"odd ptrk payload",
         make_record("otrk", make_record("ptrk", std::string("\0a\0", 3))),
         {},
         true},
        {"non-ASCII tag", make_record("\xf0trk", make_text("ptrk", "x")), {}, false},
        {"huge declared length",
         std::string("otrk\xff\xff\xff\xff", 8) + make_text("ptrk", "x"),
         {"x"},
         false},
        {"empty", "", {}, false},
        {"seven bytes", "otrk\0\0\0", {}, false},
    };
    for (const auto& c : cases) {
        if (c.fails) {
            EXPECT_THROW(read_crate_paths_from_bytes(c.bytes), TextDecodeError) << c.name;
        } else {
            EXPECT_EQ(read_crate_paths_from_bytes(c.bytes), c.paths) << c.name;
        }
    }
}

TEST(ReadCrate, ParseRecordsTakesShortPayloadAndStops) {
    const std::string bytes("abcd\0\0\0\x10xyz", 11); // the records are views into it
    const auto records = parse_records(bytes);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].tag, "abcd");
    EXPECT_EQ(records[0].payload, "xyz");
}

// A file cut anywhere reads as the tracks before the cut, the last possibly shortened, or fails
// to decode; it never yields anything else.
TEST(ReadCrate, EveryTruncationGivesAPrefixOfTheTracks) {
    const std::vector<std::string> paths = {"House/a.mp3", "\xf0\x9f\x8e\xb5.mp3", "c.flac"};
    const std::string valid = build_crate(paths);
    for (std::size_t cut = 0; cut <= valid.size(); ++cut) {
        std::vector<std::string> got;
        try {
            got = read_crate_paths_from_bytes(std::string_view(valid).substr(0, cut));
        } catch (const TextDecodeError&) {
            continue;
        }
        ASSERT_LE(got.size(), paths.size()) << cut;
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (i + 1 < got.size()) {
                EXPECT_EQ(got[i], paths[i]) << cut;
            } else {
                EXPECT_EQ(paths[i].rfind(got[i], 0), 0u) << cut;
            }
        }
        if (cut == valid.size()) {
            EXPECT_EQ(got, paths);
        }
    }
}

// Random and corrupted bytes: reading either fails with a decoding error or gives valid text.
TEST(ReadCrate, RandomInputReadsOrFailsCleanly) {
    std::mt19937 rng(12345);
    const std::string valid = build_crate({"House/a.mp3", "\xf0\x9f\x8e\xb5.mp3", "c.flac"});
    int read_ok = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string bytes;
        if (i % 2 == 0) {
            bytes = valid;
            for (int flips = 0; flips < 4; ++flips) {
                bytes[rng() % bytes.size()] = static_cast<char>(rng());
            }
        } else {
            bytes.resize(rng() % 200);
            for (auto& ch : bytes) {
                ch = static_cast<char>(rng() % 4 == 0 ? 0 : rng());
            }
            if (bytes.size() >= 4 && rng() % 2) {
                bytes.replace(0, 4, "otrk");
            }
        }
        try {
            for (const auto& p : read_crate_paths_from_bytes(bytes)) {
                ASSERT_TRUE(text::is_valid_utf8(p));
            }
            ++read_ok;
        } catch (const TextDecodeError&) {
        }
    }
    EXPECT_GT(read_ok, 0);
}

TEST(Names, AudioFiles) {
    const std::pair<const char*, bool> cases[] = {
        {"Track.MP3", true},       {"a.flac", true},      {"a.aiff", true}, {"x.AlAc", true},
        {"track.mp3.part", false}, {".mp3", false},       {"..mp3", false}, {"mp3", false},
        {"a.txt", false},          {".hidden.wav", true}, {"a.", false},    {"folder/a.m4a", true},
    };
    for (const auto& [name, audio] : cases) {
        EXPECT_EQ(is_audio_file(name), audio) << name;
    }
}

TEST(Names, IgnoredFolders) {
    const std::pair<const char*, bool> cases[] = {
        {" Temp ", true},   {"$RECYCLE.BIN", true},
        {"_Samples", true}, {"Templates", false},
        {" _x", false},     {"New Folder", true},
        {"_Serato_", true}, {"System Volume Information", true},
        {"House", false},   {".", true},
        {"tmp", true},      {"Recording Temp", true},
    };
    for (const auto& [name, ignored] : cases) {
        EXPECT_EQ(is_ignored_folder(name), ignored) << name;
    }
}

TEST(Names, CrateFileName) {
    EXPECT_EQ(crate_file_name("House%%Deep"), "House%%Deep.crate");
    EXPECT_EQ(crate_file_name("a.crate"), "a.crate.crate");
}

// Serato splits a crate name at every "%%": a folder's name must never add a level of its own.
TEST(Names, CrateLevelNamesNeverSplit) {
    const std::string wide = "\xEF\xBC\x85"; // U+FF05
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"House", "House"}, {"50% Off", "50% Off"}, {"A%%B", "A%B"},
        {"A%%%%%B", "A%B"}, {"100%", "100" + wide}, {"%Intro", wide + "Intro"},
        {"%", wide},        {"%%", wide},           {"%a%%b%", wide + "a%b" + wide},
    };
    for (const auto& [folder, level] : cases) {
        EXPECT_EQ(crate_level_name(folder), level) << folder;
        for (const std::string& other : {std::string("x"), crate_level_name("%y%")}) {
            const std::vector<std::string> nested = {crate_level_name(folder), other};
            EXPECT_EQ(split_crate_name(join_crate_name(nested)), nested) << folder;
            const std::vector<std::string> under = {other, crate_level_name(folder)};
            EXPECT_EQ(split_crate_name(join_crate_name(under)), under) << folder;
        }
    }
}

TEST(ExistingCrates, ReadsEveryCrateEntryOfTheFolder) {
    TempTree t;
    t.write("Subcrates/House.crate", build_crate({"House/a.mp3"}));
    t.write("Subcrates/Odd.crate",
            make_record("otrk", make_record("ptrk", std::string("\0a\0", 3))));
    t.write("Subcrates/Upper.CRATE", build_crate({"u.mp3"}));
    t.write("Subcrates/notes.txt", "hello");
    t.mkdir("Subcrates/Folder.crate");
    const auto crates = existing_crates(paths::from_fs(t.path("Subcrates")));
    ASSERT_EQ(crates.size(), 4u);
    EXPECT_EQ(crates.at("House.crate"), std::vector<std::string>{"House/a.mp3"});
    EXPECT_TRUE(crates.at("Odd.crate").empty());
    EXPECT_EQ(crates.at("Upper.CRATE"), std::vector<std::string>{"u.mp3"});
    EXPECT_TRUE(crates.at("Folder.crate").empty());
    EXPECT_FALSE(crates.contains("notes.txt"));
    EXPECT_EQ(crates.not_files, (std::map<std::string, std::string>{{"Folder.crate", "a folder"}}));
}

// A large folder is read on several threads: every crate still gets its own tracks, in the
// listing's order, damaged ones empty, and a read with stamps stamps each crate it read.
TEST(ExistingCrates, ALargeFolderReadsEveryCrateAsItsOwn) {
    TempTree t;
    const int count = 600;
    for (int i = 0; i < count; ++i) {
        const std::string name = "Crate " + std::to_string(i);
        t.write("Subcrates/" + name + ".crate",
                i % 97 == 5 ? std::string("damaged") : build_crate({name + "/a.mp3", "b.mp3"}));
    }
    t.mkdir("Subcrates/Folder.crate");
    std::vector<std::string> listed;
    for (const auto& entry :
         platform::list_directory_entries(paths::from_fs(t.path("Subcrates")))) {
        listed.push_back(entry.name);
    }
    const auto crates = existing_crates(paths::from_fs(t.path("Subcrates")), true);
    ASSERT_EQ(crates.keys(), listed);
    for (int i = 0; i < count; ++i) {
        const std::string name = "Crate " + std::to_string(i);
        const auto& tracks = crates.at(name + ".crate");
        if (i % 97 == 5) {
            EXPECT_TRUE(tracks.empty()) << name;
        } else {
            EXPECT_EQ(tracks, (std::vector<std::string>{name + "/a.mp3", "b.mp3"})) << name;
            EXPECT_TRUE(crates.stamps.count(name + ".crate")) << name;
        }
    }
    EXPECT_EQ(crates.not_files, (std::map<std::string, std::string>{{"Folder.crate", "a folder"}}));
}

TEST(ExistingCrates, MissingFolderOrFileIsEmpty) {
    TempTree t;
    EXPECT_TRUE(existing_crates(paths::from_fs(t.path("nope"))).empty());
    t.write("file", "x");
    EXPECT_TRUE(existing_crates(paths::from_fs(t.path("file"))).empty());
    EXPECT_TRUE(existing_crates("").empty());
}

// The folder is asked, not the system's name: two files whose names differ only in case are two
// crates of a folder that tells cases apart, and one of a folder that ignores case.
TEST(ExistingCrates, KnowsWhetherTheFolderIgnoresLetterCase) {
    TempTree t;
    t.write("Subcrates/Mix.crate", build_crate({"a.mp3"}));
    t.write("Subcrates/mIX.CRATE", build_crate({"b.mp3"}));
    const auto crates = existing_crates(paths::from_fs(t.path("Subcrates")));
    if (crates.size() == 2) {
        EXPECT_FALSE(crates.ignores_case);
    } else {
        ASSERT_EQ(crates.size(), 1u);
        EXPECT_TRUE(crates.ignores_case);
        EXPECT_EQ(crates.begin()->second, std::vector<std::string>{"b.mp3"});
    }
    EXPECT_FALSE(existing_crates(paths::from_fs(t.mkdir("Empty"))).ignores_case);
}

// A second read (the one under the library's lock, after the questions) takes from the first,
// read with stamps, the tracks of each crate whose size and time stamp have not moved since and
// that was written well before that first read; every other crate is read again. The stamps
// alone decide: a file whose stamp did not move is not read again.
TEST(ExistingCrates, ReadingAgainReadsOnlyWhatMayHaveChanged) {
    namespace fs = std::filesystem;
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // Rewrites a crate with other tracks of the same byte size, its time stamp put back.
    const auto same_size_same_stamp = [](const fs::path& file, const char* track) {
        const auto stamp = fs::last_write_time(file);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << build_crate({track});
        fs::last_write_time(file, stamp);
    };
    struct Case {
        const char* what;
        bool written_long_ago;
        std::function<void(const TempTree&)> between;
        std::vector<std::string> house; // House.crate's tracks as read again
        bool as_before;
    };
    const std::vector<Case> cases = {
        {"nothing changed", true, [](const TempTree&) {}, {"old.mp3"}, true},
        {"rewritten",
         true,
         [](const TempTree& t) {
             t.write("Subcrates/House.crate", build_crate({"a.mp3", "b.mp3"}));
         },
         {"a.mp3", "b.mp3"},
         false},
        {"same size, stamp put back",
         true,
         [&](const TempTree& t) {
             same_size_same_stamp(t.path("Subcrates/House.crate"), "new.mp3");
         },
         {"old.mp3"},
         true},
        // Written just before the first read: a change within the stamp's resolution would not
        // show in it.
        {"written just before the first read",
         false,
         [&](const TempTree& t) {
             same_size_same_stamp(t.path("Subcrates/House.crate"), "new.mp3");
         },
         {"new.mp3"},
         false},
        {"a crate added",
         true,
         [](const TempTree& t) { t.write("Subcrates/New.crate", build_crate({"n.mp3"})); },
         {"old.mp3"},
         false},
        {"a crate removed",
         true,
         [](const TempTree& t) { fs::remove(t.path("Subcrates/Techno.crate")); },
         {"old.mp3"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree t;
        for (const char* name : {"House", "Techno"}) {
            const auto file =
                t.write(std::string("Subcrates/") + name + ".crate", build_crate({"old.mp3"}));
            if (c.written_long_ago) {
                fs::last_write_time(file, long_ago);
            }
        }
        const std::string dir = paths::from_fs(t.path("Subcrates"));
        ExistingCrates first = existing_crates(dir, true);
        ASSERT_EQ(first.stamps.size(), 2u);
        c.between(t);
        const ExistingCrates again = existing_crates(dir, false, &first);
        EXPECT_EQ(again.at("House.crate"), c.house);
        EXPECT_EQ(again.as_before, c.as_before);
        // What the read answers is what a read without the earlier one finds, but for the stamp
        // that did not move.
        if (std::string(c.what) != "same size, stamp put back") {
            const ExistingCrates fresh = existing_crates(dir);
            EXPECT_EQ(again.keys(), fresh.keys());
            for (const auto& [name, tracks] : fresh) {
                EXPECT_EQ(again.at(name), tracks) << name;
            }
        }
    }
}

TEST(CrateFileNames, FindsOtherLetterCasesOnlyWhereTheFolderIgnoresCase) {
    struct Case {
        bool ignores_case;
        std::string looked_up;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {false, "House.crate", "House.crate"},
        {false, "house.crate", "house.crate"},
        {false, "HOUSE.crate", std::nullopt},
        {true, "HOUSE.crate", "House.crate"}, // the first of the names it could be
        {true, "house.crate", "house.crate"}, // an exact name wins
        {true, "Caf\xc3\x89.crate", "caf\xc3\xa9.crate"},
        {true, "Techno.crate", std::nullopt},
    };
    for (const auto& c : cases) {
        CrateFileNames names(c.ignores_case);
        for (const char* name : {"House.crate", "house.crate", "caf\xc3\xa9.crate"}) {
            names.add(name);
        }
        const std::string* found = names.find(c.looked_up);
        EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, c.found)
            << c.looked_up << (c.ignores_case ? " ignoring case" : "");
    }
}

} // namespace
} // namespace tolvane
