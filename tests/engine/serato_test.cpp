/*
 * Checks how Serato is found on a machine: whether it is running, and where its Subcrates folders
 * lie. Recorded listings and fake drives feed the lookups fixed answers, while real child
 * processes and the system's own drives exercise the platform calls. The folder tests build
 * libraries in a temporary tree and compare normalized native paths, so expected values are put
 * together with the native separator.
 */
#include "base/paths.h"
#include "engine/serato.h"
#include "platform/process.h"
#include "support/fake_drives.h"
#include "support/fake_serato.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tolvane {
namespace {

using testing::TempTree;

// Gives serato_running a fixed listing. An empty optional stands for a listing that could not be
// had, a different input from an empty string, though both must lead to false.
class FakeLister : public platform::ProcessLister {
public:
    explicit FakeLister(std::optional<std::string> out) : out_(std::move(out)) {}
    std::optional<std::string> list() override { return out_; }

private:
    std::optional<std::string> out_;
};

// What Windows' tasklist prints, one process per line.
const char* const kTasklist = "\"System Idle Process\",\"0\",\"Services\",\"0\",\"8 K\"\r\n"
                              "\"explorer.exe\",\"4120\",\"Console\",\"1\",\"98,112 K\"\r\n"
                              "\"Serato DJ Lite.exe\",\"7312\",\"Console\",\"1\",\"412,004 K\"\r\n";

TEST(SeratoRunning, MatchesNamesWithoutCaseAnywhereInTheListing) {
    struct Case {
        std::optional<std::string> listing;
        std::vector<std::string> names;
        bool running;
    };
    const Case cases[] = {
        {kTasklist, {"Serato DJ Pro", "Serato DJ Lite"}, true},
        {kTasklist, {"serato dj lite"}, true},
        {kTasklist, {"Serato DJ Pro"}, false},
        {kTasklist, {"Console"}, true}, // any column counts
        {kTasklist, {}, false},
        {std::string(), {"Serato DJ Pro"}, false},
        {std::nullopt, {"Serato DJ Lite"}, false}, // no listing: not running
    };
    for (const auto& c : cases) {
        FakeLister lister(c.listing);
        EXPECT_EQ(serato_running(c.names, lister), c.running);
    }
}

TEST(SeratoRunning, SeesARealProcessByItsArgv0) {
    if (paths::native.windows()) {
        // Wine's tasklist is a stub that lists nothing, so the matching is checked above with
        // recorded output and the child handling in the process tests.
        GTEST_SKIP() << "needs a POSIX shell";
    }
    std::string name;
    {
        testing::NamedProcess mixer;
        name = mixer.name();
        EXPECT_TRUE(mixer.visible());
    }
    bool gone = false;
    // The process may stay in the listing for a moment after its end, so the check is repeated up
    // to 100 times with 20 ms between, about two seconds of waiting in all.
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = !serato_running({name});
        if (!gone) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    EXPECT_TRUE(gone);
}

TEST(ProcessRunner, CapturesOutputAndEndsSlowChildren) {
    const bool windows = paths::native.windows();
    const auto r =
        windows ? platform::run_process("cmd", {"/c", "echo hello"}, std::chrono::seconds(30))
                : platform::run_process("sh", {"-c", "echo hello; echo oops >&2; exit 3"},
                                        std::chrono::seconds(30));
    EXPECT_FALSE(r.timed_out);
    // Five characters are compared because the line ending after them differs: cmd's echo writes
    // CR LF, sh's a bare LF.
    EXPECT_EQ(r.out.substr(0, 5), "hello");
    if (!windows) {
        EXPECT_EQ(r.err, "oops\n");
        EXPECT_EQ(r.exit_code, 3);
    }
    const auto start = std::chrono::steady_clock::now();
    // Left alone, either child runs for about half a minute. Finishing under 20 seconds shows that
    // the runner did not wait for the child's own end.
    const auto slow = windows
                          ? platform::run_process("ping", {"-n", "30", "127.0.0.1"},
                                                  std::chrono::milliseconds(500))
                          : platform::run_process("sleep", {"30"}, std::chrono::milliseconds(500));
    EXPECT_TRUE(slow.timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_THROW(platform::run_process("no-such-program-here", {}, std::chrono::seconds(5)),
                 std::system_error);
}

// A _Serato_ folder with a Subcrates folder is a library, an empty one (a new Serato install)
// included; a database without Subcrates is not.
TEST(DetectSeratoRoots, ValidLibrariesOnly) {
    TempTree t;
    t.mkdir("empty/_Serato_/Subcrates");
    t.write("crate/_Serato_/Subcrates/A.CRATE", "");
    t.write("db/_Serato_/database V2", "");
    t.mkdir("db/_Serato_/Subcrates");
    t.write("dbonly/_Serato_/database V2", "");
    auto base = [&](const char* rel) { return paths::from_fs(t.path(rel)); };
    // The last base is the crate folder again, spelled with a trailing dot component. The expected
    // list holds that library once, so equal paths must be merged after normalizing.
    const auto found = detect_serato_roots(std::vector<std::string>{
        base("empty"), base("crate"), base("db"), base("dbonly"), base("missing"),
        base("crate") + std::string(1, paths::native.separator()) + "."});
    const std::string sub = std::string(1, paths::native.separator()) + "_Serato_" +
                            paths::native.separator() + "Subcrates";
    // Results come back sorted, not in the order asked: empty, crate, db go in and crate, db,
    // empty come out. The folder dbonly lacks Subcrates and missing does not exist, so neither
    // appears.
    EXPECT_EQ(found, (std::vector<std::string>{paths::native.normalize(base("crate") + sub),
                                               paths::native.normalize(base("db") + sub),
                                               paths::native.normalize(base("empty") + sub)}));
}

TEST(DetectSeratoRoots, DrivesOfTheRightTypesAndCaseInsensitiveOrder) {
    TempTree t;
    // All four folders hold a complete library, so the drive type alone decides: the CD-ROM drive
    // drops out, the removable, fixed and remote ones stay.
    for (const char* d : {"e", "d", "cd", "net"}) {
        t.write(std::string(d) + "/_Serato_/database V2", "");
        t.mkdir(std::string(d) + "/_Serato_/Subcrates");
    }
    testing::FakeDrives drives;
    auto root = [&](const char* rel) { return paths::from_fs(t.path(rel)); };
    drives.attach("D", DRIVE_REMOVEABLE, root("d"));
    drives.attach("E", DRIVE_FIXED, root("e"));
    drives.attach("F", DRIVE_CDROM, root("cd"));
    drives.attach("G", DRIVE_REMOTE, root("net"));
    const auto found = detect_serato_roots(std::nullopt, drives);
    std::vector<std::string> tails;
    for (const auto& f : found) {
        // Two steps up take off Subcrates and _Serato_, so .../d/_Serato_/Subcrates ends as d.
        tails.push_back(
            paths::native.last_component(paths::native.parent(paths::native.parent(f))));
    }
    EXPECT_EQ(tails, (std::vector<std::string>{"d", "e", "net"}));
}

TEST(SystemDrives, HaveLettersAndTypes) {
    const auto letters = get_logical_drives();
    ASSERT_FALSE(letters.empty());
    EXPECT_TRUE(std::is_sorted(letters.begin(), letters.end()));
    bool fixed = false;
    for (const auto& l : letters) {
        ASSERT_EQ(l.size(), 1u);
        EXPECT_TRUE(l[0] >= 'A' && l[0] <= 'Z');
        fixed |= drive_type(l) == DRIVE_FIXED;
    }
    EXPECT_TRUE(fixed); // C: on Windows and under Wine, "/" elsewhere
}

} // namespace
} // namespace tolvane
