/*
 * Tests the settings and state records that the application keeps as JSON in its own folder, and
 * the accessors that read them. Tests that touch the disk work in a temporary folder, put files
 * there by hand where a case needs them, then compare what the load and save calls return with
 * what is left on disk. Loading settings lays the stored keys over the defaults, while loading the
 * state takes a stored record as it stands. Wrong types are tolerated at the accessors, and
 * setting_type_warnings puts the same cases into words. The last test follows excluded tracks as
 * one state moves between two libraries.
 */
#include "appdata/config.h"
#include "base/paths.h"
#include "support/app_env.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::ScopedAppData;
using testing::TempTree;

// The file a first start writes, stated independently of the code that writes it.
const char* const kDefaultConfigText = R"({
  "roots": [],
  "serato_subcrates": "",
  "snapshot_limit": 20,
  "watch_new_drives": true,
  "merge_sets_on_name_match": true,
  "debounce_seconds": 15,
  "min_file_size": 50000,
  "serato_processes": [
    "Serato DJ Pro",
    "Serato DJ Lite"
  ],
  "auto_sync": true,
  "skip_drives": [
    "C"
  ],
  "auto_open_window": true,
  "decision_timeout_seconds": 0,
  "collision_default": "keep_larger",
  "open_window_on_startup": false
})";

TEST(AppFolder, FirstStartCreatesFolderAndDefaultConfigOnly) {
    AppFixture app;
    // The folder has to be absent beforehand, or the test could not show that load_config creates
    // it.
    EXPECT_FALSE(app.tree.exists("appdata"));
    const Settings cfg = load_config();
    EXPECT_EQ(app.tree.read(app.app_rel("config.json")), kDefaultConfigText);
    EXPECT_FALSE(app.tree.exists(app.app_rel("state.json")));
    EXPECT_EQ(cfg, default_config());
    // These are the 14 keys of the text above. snapshots_dir is not among them, so it has no value
    // until one is stored.
    EXPECT_EQ(cfg.size(), 14u);
}

TEST(AppFolder, EmptyOrMissingAppDataFallsBackToHome) {
    // An empty APPDATA and an absent one are separate cases, and both must lead to the home folder
    // given as the second argument.
    for (const std::optional<std::string>& appdata :
         {std::optional<std::string>(""), std::optional<std::string>()}) {
        TempTree home;
        ScopedAppData env(appdata, paths::from_fs(home.root()));
        // The call comes before the directory check on purpose: asking for the path is also what
        // has to bring the folder into being.
        EXPECT_EQ(paths::to_fs(app_dir()), home.path("Tolvane Pro"));
        EXPECT_TRUE(fs::is_directory(home.path("Tolvane Pro")));
        EXPECT_EQ(paths::to_fs(log_path()), home.path("Tolvane Pro/tolvane.log"));
    }
}

// A relative APPDATA is taken from the working folder, so what the program stores (the paths of
// its snapshots) is found again from any other working folder.
TEST(AppFolder, ARelativeAppDataBecomesAWholePath) {
    TempTree tree;
    const fs::path before = fs::current_path();
    fs::current_path(tree.root());
    ScopedAppData env(std::string("relative appdata"), paths::from_fs(tree.root()));
    const std::string dir = app_dir();
    // The working folder belongs to the whole process, so it is put back before any check can end
    // the test. The checks then also run from a different folder than the one where the path was
    // worked out.
    fs::current_path(before);
    EXPECT_TRUE(paths::to_fs(dir).is_absolute()) << dir;
    // equivalent compares the files themselves and not their spelling, so a symbolic link in the
    // temporary path does no harm. It reports an error for a path that does not exist, so this
    // also shows that the folder was made.
    EXPECT_TRUE(fs::equivalent(paths::to_fs(dir), tree.path("relative appdata/Tolvane Pro")));
}

TEST(AppFolder, AppDataThatIsAFileGivesAClearError) {
    TempTree tree;
    tree.write("not-a-folder", "x");
    ScopedAppData env(paths::from_fs(tree.path("not-a-folder")));
    try {
        // A regular file stands where the parent folder should be, so merely asking for the path
        // has to throw. An exception that is not a system_error passes the handler below and fails
        // the test by itself.
        config_path();
        FAIL() << "expected an error";
    } catch (const std::system_error& e) {
        // Only this part of the message is compared, because the system's own error text differs
        // between platforms.
        EXPECT_NE(std::string(e.what()).find("cannot create the application folder"),
                  std::string::npos);
    }
    EXPECT_EQ(tree.read("not-a-folder"), "x");
}

TEST(LoadConfig, MergesFileOverDefaultsAndLeavesFileAlone) {
    AppFixture app;
    // The text names serato_subcrates before roots and adds one unknown key, so 14 defaults and
    // "extra" make the 15 members expected below. It is written on one line, so a rewrite in the
    // indented layout would show in the byte comparison.
    const std::string stored =
        R"({"serato_subcrates": "S", "extra": {"a": 1}, "roots": [{"path": "M"}]})";
    app.tree.write(app.app_rel("config.json"), stored);
    const Settings cfg = load_config();
    EXPECT_EQ(app.tree.read(app.app_rel("config.json")), stored);
    ASSERT_EQ(cfg.size(), 15u);
    // Default keys keep their places; the unknown key comes after them.
    std::vector<std::string> keys;
    for (const auto& item : cfg.items()) {
        keys.push_back(item.key());
    }
    // The file has these two keys the other way round, so finding roots first shows that the order
    // comes from the defaults.
    EXPECT_EQ(keys.front(), "roots");
    EXPECT_EQ(keys[1], "serato_subcrates");
    EXPECT_EQ(keys.back(), "extra");
    EXPECT_EQ(serato_subcrates(cfg), "S");
    ASSERT_EQ(roots(cfg).size(), 1u);
    EXPECT_EQ(roots(cfg)[0].path, "M");
    // The stored entry has no as_crate member, which reads as false.
    EXPECT_FALSE(roots(cfg)[0].as_crate);
    EXPECT_EQ(debounce_seconds(cfg), 15);

    save_config(cfg);
    const std::string saved = app.tree.read(app.app_rel("config.json"));
    const std::string tail =
        "\"open_window_on_startup\": false,\n  \"extra\": {\n    \"a\": 1\n  }\n}";
    // Saving writes the merged record, defaults included, with the unknown key last and no line
    // break after the closing brace. If the saved text were shorter than the tail, the subtraction
    // would wrap round and substr would throw, which fails the test too.
    EXPECT_EQ(saved.substr(saved.size() - tail.size()), tail);
    EXPECT_EQ(load_config(), cfg);
}

TEST(LoadConfig, ArraysReplaceDefaultsWhole) {
    AppFixture app;
    app.tree.write(app.app_rel("config.json"), R"({"serato_processes": ["Mixer"]})");
    // The default list has two names. Getting Mixer alone shows that lists are not joined, so a
    // default entry can be dropped by leaving it out.
    EXPECT_EQ(serato_processes(load_config()), std::vector<std::string>{"Mixer"});
}

// A blank process name would be found in every process list, so Serato would seem to run for
// ever: it is left out, with a warning naming it.
TEST(LoadConfig, BlankSeratoProcessNamesAreIgnoredWithAWarning) {
    AppFixture app;
    app.tree.write(app.app_rel("config.json"), R"({"serato_processes": ["", "Mixer", "  "]})");
    const Settings cfg = load_config();
    EXPECT_EQ(serato_processes(cfg), std::vector<std::string>{"Mixer"});
    // Each blank name gets its own warning, in stored order, and is quoted as stored so that ""
    // and two spaces can be told apart.
    EXPECT_EQ(setting_type_warnings(cfg),
              (std::vector<std::string>{
                  R"(setting "serato_processes" holds a blank name ""; it is ignored)",
                  R"(setting "serato_processes" holds a blank name "  "; it is ignored)"}));
}

TEST(SaveConfig, NonAsciiIsEscapedAndReadsBackIdentical) {
    AppFixture app;
    Settings cfg = default_config();
    const std::string music = "D:\\M\xc3\xbcsik \xf0\x9f\x8e\xb5"; // "Müsik 🎵"
    // The outer call makes an array of one element. The JSON library turns the inner list into an
    // object because each of its elements is a pair that starts with a string.
    cfg["roots"] = nlohmann::ordered_json::array({{{"path", music}, {"as_crate", true}}});
    save_config(cfg);
    const std::string text = app.tree.read(app.app_rel("config.json"));
    // The first character fits one escape, but the note is U+1F3B5 and needs a surrogate pair:
    // less 0x10000 it is 0xF3B5, whose upper bits 0x3C give d83c and whose lower ten bits 0x3B5
    // give dfb5. The backslash of the path is doubled by JSON.
    EXPECT_NE(text.find(R"("path": "D:\\M\u00fcsik \ud83c\udfb5")"), std::string::npos) << text;
    // The bytes are read as unsigned, since with a signed char those from 0x80 up would be
    // negative and pass the comparison.
    for (unsigned char c : text) {
        ASSERT_LT(c, 0x80);
    }
    EXPECT_NE(text.back(), '\n');
    const Settings back = load_config();
    EXPECT_EQ(roots(back)[0].path, music);
    EXPECT_TRUE(roots(back)[0].as_crate);
}

TEST(SaveConfig, FailedSaveKeepsOldFileAndLeavesNoTemporary) {
    AppFixture app;
    // A folder that is not empty stands under the name of the file, so the finished record cannot
    // take its place and the save must fail.
    app.tree.mkdir(app.app_rel("state.json/blocker"));
    EXPECT_THROW(save_state(default_state()), std::exception);
    EXPECT_TRUE(fs::is_directory(app.tree.path(app.app_rel("state.json/blocker"))));
    // The one entry allowed is the state.json folder itself. A second one would be a temporary
    // file left by the failed save.
    int entries = 0;
    for (const auto& e : fs::directory_iterator(app.tree.path("appdata/Tolvane Pro"))) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

// One way for a record file to be unusable. The expected text is searched for inside the error
// message, and name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct BadFileCase {
    const char* name;
    const char* content; // nullptr: a folder stands where the file should be
    const char* expected;
};

class BadRecordFile : public ::testing::TestWithParam<BadFileCase> {};

// Deep enough that copying or writing the record back would exhaust the stack.
const std::string deeply_nested =
    "{\"roots\": " + std::string(1000000, '[') + std::string(1000000, ']') + "}";

TEST_P(BadRecordFile, IsRefusedNamingTheFileAndLeftUntouched) {
    const BadFileCase& c = GetParam();
    for (const char* file : {"config.json", "state.json"}) {
        // A fresh application folder for each file keeps the first round from influencing the
        // second.
        AppFixture app;
        const std::string rel = app.app_rel(file);
        if (c.content) {
            app.tree.write(rel, c.content);
        } else {
            app.tree.mkdir(rel);
        }
        try {
            // Casting both results to void gives the two branches one type and discards values
            // that are not needed.
            std::string(file) == "config.json" ? (void)load_config() : (void)load_state();
            FAIL() << c.name << " in " << file << " was accepted";
        } catch (const ConfigFileError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(file), std::string::npos) << what;
            EXPECT_NE(what.find(c.expected), std::string::npos) << what;
        }
        if (c.content) {
            // The folder case has no text to read back, so only real files are compared.
            EXPECT_EQ(app.tree.read(rel), c.content);
        }
    }
}

// The cases cover text the parser refuses, JSON that is valid but not an object, and a path that
// cannot be read as a file. 1e400 overflows because the largest double is about 1.8e308. The
// pointer taken from deeply_nested stays good because that string lives until the program ends.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadRecordFile,
    ::testing::Values(BadFileCase{"invalid", "{\"roots\": [", "is not valid JSON"},
                      BadFileCase{"empty", "", "is not valid JSON"},
                      BadFileCase{"invalid_utf8", "{\"a\": \"\xff\"}", "is not valid JSON"},
                      BadFileCase{"number_too_large", "{\"snapshot_limit\": 1e400}",
                                  "number overflow"},
                      BadFileCase{"deeply_nested", deeply_nested.c_str(), "levels deep"},
                      BadFileCase{"array", "[1, 2]", "does not hold a JSON object"},
                      BadFileCase{"string", "\"x\"", "does not hold a JSON object"},
                      BadFileCase{"unreadable", nullptr, "cannot be read"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Accessors, WrongTypesGiveTheDefaults) {
    Settings cfg = default_config();
    cfg["roots"] = 5;
    cfg["serato_subcrates"] = 7;
    cfg["snapshot_limit"] = "20";
    cfg["watch_new_drives"] = 1;
    // A near miss is not converted: 2.5 gives the default 15 below, not 2. In the same way the
    // bare text for serato_processes gives the two default names and not a list of one.
    cfg["debounce_seconds"] = 2.5;
    cfg["min_file_size"] = nullptr;
    cfg["serato_processes"] = "Serato DJ Pro";
    // The JSON library reads this list of one string-led pair as the object {"C": true}, so a
    // mapping stands where a list belongs.
    cfg["skip_drives"] = {{"C", true}};
    cfg["decision_timeout_seconds"] = false;
    cfg["collision_default"] = nlohmann::ordered_json::array();
    cfg["snapshots_dir"] = 3;
    EXPECT_TRUE(roots(cfg).empty());
    EXPECT_EQ(serato_subcrates(cfg), "");
    EXPECT_EQ(snapshot_limit(cfg), 20);
    EXPECT_TRUE(watch_new_drives(cfg));
    EXPECT_EQ(debounce_seconds(cfg), 15);
    EXPECT_EQ(min_file_size(cfg), 50000);
    EXPECT_EQ(serato_processes(cfg), (std::vector<std::string>{"Serato DJ Pro", "Serato DJ Lite"}));
    EXPECT_EQ(skip_drives(cfg), std::vector<std::string>{"C"});
    EXPECT_EQ(decision_timeout_seconds(cfg), 0);
    EXPECT_EQ(collision_default(cfg), "keep_larger");
    // This setting has no default to fall back on, so a wrong type reads as no value at all.
    EXPECT_FALSE(snapshots_dir(cfg).has_value());

    // Elements of the wrong kind inside a list are passed over, the rest kept.
    cfg["roots"] = nlohmann::ordered_json::parse(
        R"([3, {"as_crate": true}, {"path": "A", "as_crate": "yes"}, {"path": "B", "as_crate": true}])");
    const auto r = roots(cfg);
    // Of the four entries, 3 and the object without a path are dropped. A stays and loses only its
    // flag, because "yes" is not a boolean.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].path, "A");
    EXPECT_FALSE(r[0].as_crate);
    EXPECT_EQ(r[1].path, "B");
    EXPECT_TRUE(r[1].as_crate);
    // A drive root has no name for its one crate: it is read as an ordinary music folder.
    const std::string top = paths::native.root(paths::from_fs(fs::current_path()));
    cfg["roots"] = nlohmann::ordered_json::array({{{"path", top}, {"as_crate", true}}});
    ASSERT_EQ(roots(cfg).size(), 1u);
    EXPECT_FALSE(roots(cfg)[0].as_crate) << top;

    // The record itself is not repaired: what was stored is written back as it was.
    EXPECT_EQ(cfg["snapshot_limit"], "20");
}

TEST(SettingTypes, EachWrongTypeIsNamedWithTheValueUsed) {
    EXPECT_TRUE(setting_type_warnings(default_config()).empty());
    // The stored JSON replaces the default under key, and warning is the complete text expected
    // for it.
    struct Case {
        const char* key;
        const char* stored; // JSON
        const char* warning;
    };
    // 18446744073709551615 is a whole number but too large for a signed 64-bit integer, so it is
    // reported like a wrong type. The roots cases go from the whole value to one flag to one
    // entry, and the text says how much is given up each time. The last case depends on the
    // platform because a drive root is spelled differently on Windows.
    const Case cases[] = {
        {"min_file_size", R"("50000")",
         R"(setting "min_file_size" should be a whole number, not "50000"; using 50000)"},
        {"debounce_seconds", "2.5",
         R"(setting "debounce_seconds" should be a whole number, not 2.5; using 15)"},
        {"snapshot_limit", "18446744073709551615",
         R"(setting "snapshot_limit" should be a whole number, not 18446744073709551615; using 20)"},
        {"auto_sync", R"("yes")",
         R"(setting "auto_sync" should be true or false, not "yes"; using true)"},
        {"serato_subcrates", "7", R"(setting "serato_subcrates" should be text, not 7; using "")"},
        {"skip_drives", R"(["C", 4])",
         R"(setting "skip_drives" should be a list of texts, not ["C",4]; using ["C"])"},
        {"snapshots_dir", "3",
         R"(setting "snapshots_dir" should be text, not 3; using the builds folder)"},
        {"roots", "5",
         R"(setting "roots" should be a list of {"path": ..., "as_crate": ...} entries, not 5; using no music folders)"},
        {"roots", R"([{"path": "A", "as_crate": "yes"}])",
         R"(setting roots[0].as_crate should be true or false, not "yes"; using false)"},
        {"roots", R"([{"path": "A"}, 3])",
         R"(setting roots[1] should be {"path": "<folder>", "as_crate": false}, not 3; entry ignored)"},
        {"roots",
         TOLVANE_WINDOWS_BUILD ? R"([{"path": "E:\\", "as_crate": true}])"
                               : R"([{"path": "/", "as_crate": true}])",
         TOLVANE_WINDOWS_BUILD
             ? R"(setting roots[0]: the drive root E:\ cannot be mirrored as one crate (that crate would have no name); it is synced as an ordinary music folder)"
             : R"(setting roots[0]: the drive root / cannot be mirrored as one crate (that crate would have no name); it is synced as an ordinary music folder)"},
    };
    for (const auto& c : cases) {
        // Starting again from the defaults means the warning can only come from the one key
        // replaced. The whole list is compared, so a second warning fails the case as well.
        Settings cfg = default_config();
        cfg[c.key] = nlohmann::ordered_json::parse(c.stored);
        EXPECT_EQ(setting_type_warnings(cfg), std::vector<std::string>{c.warning}) << c.key;
    }
}

TEST(LoadState, MissingFileGivesDefaultsWithoutWriting) {
    AppFixture app;
    // Unlike load_config, which writes a default file when there is none, this only returns the
    // defaults.
    const AppState state = load_state();
    EXPECT_EQ(state.dump(),
              R"({"paused":false,"manifest":[],"snapshots":[],"mirrored_drives":[]})");
    EXPECT_FALSE(app.tree.exists(app.app_rel("state.json")));
}

TEST(LoadState, StoredRecordIsTakenAsIsWithoutMerging) {
    AppFixture app;
    app.tree.write(app.app_rel("state.json"), R"({"paused": true})");
    const AppState state = load_state();
    // One member shows that absent keys are not filled in on loading. The accessors below supply
    // the empty values instead.
    EXPECT_EQ(state.size(), 1u);
    EXPECT_TRUE(paused(state));
    EXPECT_TRUE(manifest(state).empty());
    EXPECT_TRUE(mirrored_drives(state).empty());
    EXPECT_TRUE(rename_map(state).empty());
}

TEST(LoadState, RenameMapKeepsStoredOrder) {
    AppState state =
        nlohmann::ordered_json::parse(R"({"rename_map": {"b": "b_1", "a": "a_1", "c": 3}})");
    const RenameMap m = rename_map(state);
    // The stored order is not alphabetical, so a sorting map would be noticed. The entry for c is
    // passed over because its value is not text.
    EXPECT_EQ(m.keys(), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(m.at("b"), "b_1");
    // Writing the map back replaces the whole member, so the unusable entry for c is now gone from
    // the state as well.
    set_rename_map(state, m);
    EXPECT_EQ(state["rename_map"].dump(), R"({"b":"b_1","a":"a_1"})");
}

TEST(LoadState, ExcludedTracksReadWhatIsUsableAndBelongToTheirLibrary) {
    // An older state has none; entries that are not lists of texts are passed over.
    EXPECT_TRUE(excluded_tracks(nlohmann::ordered_json::parse(R"({"paused": true})")).empty());
    AppState state = nlohmann::ordered_json::parse(
        R"({"library": "/lib/a/Subcrates", "manifest": ["House.crate"],
            "excluded_tracks": {"House.crate": ["b.mp3", 4, "a.mp3"], "Odd.crate": "x"}})");
    const ExcludedTracks house{{"House.crate", {"a.mp3", "b.mp3"}}};
    // The tracks stored as b, a come back as a, b without the number 4, and Odd.crate is dropped
    // whole because its value is not a list.
    EXPECT_EQ(excluded_tracks(state), house);
    set_excluded_tracks(state, house);
    EXPECT_EQ(state["excluded_tracks"].dump(), R"({"House.crate":["a.mp3","b.mp3"]})");

    // Another library has its own (none yet); coming back brings these back.
    ASSERT_TRUE(use_library(state, "/lib/b/Subcrates"));
    // The accessors take no library argument: they act on the library that use_library chose last,
    // so the switch has to come first.
    EXPECT_TRUE(excluded_tracks(state).empty());
    set_excluded_tracks(state, {{"Techno.crate", {"t.mp3"}}});
    ASSERT_TRUE(use_library(state, "/lib/a/Subcrates"));
    // Only House.crate may appear here. The sets of the two libraries are put aside and brought
    // back, not merged.
    EXPECT_EQ(excluded_tracks(state), house);
    ASSERT_TRUE(use_library(state, "/lib/b/Subcrates"));
    EXPECT_EQ(excluded_tracks(state), (ExcludedTracks{{"Techno.crate", {"t.mp3"}}}));

    // None left: the member goes.
    set_excluded_tracks(state, {{"Techno.crate", {}}});
    // A crate with no tracks left counts as nothing to store, so no empty list stays behind under
    // its name.
    EXPECT_FALSE(state.contains("excluded_tracks"));
}

} // namespace
} // namespace tolvane
