// The real tolvane executable on a full disk and on files it may not write or read: every
// failure names the path and the system's reason, the run ends with status 2 and never says it
// succeeded, no file is left half-written, and the next run with room (or rights) again gives
// the crates an undisturbed run gives.
//
// Full disks are tiny tmpfs mounts made in a mount namespace of this process's own, so no mount
// outlives the test. Rights are taken away with permission bits on a tree owned by the
// unprivileged user "nobody", who then runs the program: root passes every permission check, and
// a read-only mount could neither make a single crate read-only nor a folder unreadable. Both
// need root; without it the tests skip and say why.
#include "app/controller.h"
#include "app/events.h"
#include "app/first_sync.h"
#include "app/shared_records.h"
#include "appdata/config.h"
#include "base/paths.h"
#include "engine/crates.h"
#include "engine/sync/plan.h"
#include "platform/files.h"
#include "support/app_env.h"
#include "support/controller_fakes.h"
#include "support/fake_drives.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <thread>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using Folder = std::map<std::string, std::string>; // file name -> bytes

const std::string kNoSpace = std::strerror(ENOSPC);
const std::string kDenied = std::strerror(EACCES);

// Why mounts cannot be made here, or nothing when they can.
std::optional<std::string> mounts_refused() {
    static const std::optional<std::string> refused = []() -> std::optional<std::string> {
        if (::unshare(CLONE_NEWNS) != 0) {
            return std::string("no mount namespace of our own (needs root): ") +
                   std::strerror(errno);
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return std::string("mounts cannot be made private: ") + std::strerror(errno);
        }
        return std::nullopt;
    }();
    return refused;
}

// A 64 KiB tmpfs over a folder, which can be filled to the last page and emptied again.
class TinyDisk {
public:
    explicit TinyDisk(const fs::path& dir) : dir_(dir) {
        fs::create_directories(dir);
        if (auto refused = mounts_refused()) {
            refusal_ = *refused;
        } else if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0) {
            refusal_ = std::string("mount -t tmpfs -o size=64k refused: ") + std::strerror(errno);
        } else {
            mounted_ = true;
        }
    }
    ~TinyDisk() {
        if (mounted_) {
            ::umount2(dir_.c_str(), MNT_DETACH);
        }
    }
    TinyDisk(const TinyDisk&) = delete;
    TinyDisk& operator=(const TinyDisk&) = delete;
    const std::optional<std::string>& refusal() const { return refusal_; }
    void fill() const {
        const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        const std::string chunk(4096, '\0');
        while (::write(fd, chunk.data(), chunk.size()) > 0) {
        }
        const int err = errno;
        ::close(fd);
        ASSERT_EQ(err, ENOSPC) << std::strerror(err);
    }
    void make_room() const { fs::remove(filler()); }

private:
    fs::path filler() const { return dir_ / ".filler"; }
    fs::path dir_;
    bool mounted_ = false;
    std::optional<std::string> refusal_;
};

struct Outcome {
    int exit_code = -1;
    std::string out, err;
};

// The unprivileged user the rights tests run the program as.
struct Account {
    uid_t uid;
    gid_t gid;
};
std::optional<Account> nobody() {
    const passwd* pw = ::getpwnam("nobody");
    if (pw == nullptr) {
        return std::nullopt;
    }
    return Account{pw->pw_uid, pw->pw_gid};
}

// Runs tolvane as `user`, its output collected in files beside the tree; ended after two
// minutes so a hang fails the test instead of stalling the suite.
Outcome run_as(const Account& user, const std::vector<std::string>& args, const fs::path& scratch) {
    const std::string exe = testing::tolvane_exe();
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    const fs::path out = scratch / "run.out", err = scratch / "run.err";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 ||
            ::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) {
            ::_exit(126);
        }
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    Outcome r;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "tolvane did not end within two minutes";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = platform::read_file(out);
    r.err = platform::read_file(err);
    return r;
}

void give_to(const Account& user, const fs::path& top) {
    ASSERT_EQ(::lchown(top.c_str(), user.uid, user.gid), 0) << top;
    for (const auto& e : fs::recursive_directory_iterator(top)) {
        ASSERT_EQ(::lchown(e.path().c_str(), user.uid, user.gid), 0) << e.path();
    }
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// True when one line of the output holds both texts.
bool said(const Outcome& r, const std::string& a, const std::string& b) {
    for (const std::string* stream : {&r.out, &r.err}) {
        std::size_t start = 0;
        while (start < stream->size()) {
            const std::size_t end = std::min(stream->find('\n', start), stream->size());
            const std::string line = stream->substr(start, end - start);
            if (has(line, a) && has(line, b)) {
                return true;
            }
            start = end + 1;
        }
    }
    return false;
}

// File names and sizes: the bytes of a crate say nothing to a reader of a failure.
std::string listed(const Folder& folder) {
    std::string out;
    for (const auto& [file, bytes] : folder) {
        out += " " + file + " (" + std::to_string(bytes.size()) + " bytes)";
    }
    return out.empty() ? " nothing" : out;
}

std::string shown(const Outcome& r) {
    return "exit " + std::to_string(r.exit_code) + "\nstdout:\n" + r.out + "stderr:\n" + r.err;
}

// One library with its own application folder: a crate large enough to need more room when it
// grows, and a change that makes the next sync create, update and delete a crate.
class Scene {
public:
    // With `tiny`, that folder of the tree is a tiny disk before anything is written to it.
    explicit Scene(const std::optional<std::string>& tiny = std::nullopt) {
        if (tiny) {
            disk = std::make_unique<TinyDisk>(app.tree.path(*tiny));
        }
        app.configure("  \"min_file_size\": 10,\n  \"snapshots_dir\": " +
                      nlohmann::json(paths::from_fs(app.tree.path("snapshots"))).dump());
        tracks("House", 0, 24);
        tracks("Techno", 0, 1);
        tracks("Old", 0, 1);
    }
    void change() const {
        tracks("House", 24, 24); // grows past the pages its crate holds
        tracks("Disco", 0, 1);
        fs::remove_all(app.tree.path("music/Old"));
    }
    fs::path path(const std::string& rel) const { return app.tree.path(rel); }
    std::string text(const std::string& rel) const { return paths::from_fs(path(rel)); }
    fs::path subcrates() const { return path("serato/_Serato_/Subcrates"); }
    Folder folder() const {
        Folder out;
        for (const auto& e : fs::directory_iterator(subcrates())) {
            out[paths::from_fs(e.path().filename())] =
                e.is_regular_file() ? platform::read_file(e.path()) : "<not a file>";
        }
        return out;
    }
    // What an undisturbed sync makes of the library as it is now.
    Folder planned() const {
        Folder out;
        for (const auto& [name, tracks] : build_plan_from_roots(load_config()).plan) {
            out[crate_file_name(name)] = build_crate_bytes(tracks);
        }
        return out;
    }
    std::string state_text() const { return app.tree.read(app.app_rel("state.json")); }

    // Every crate is either as it was or as planned: nothing in between.
    void expect_whole(const Folder& before, const Folder& target) const {
        for (const auto& [file, bytes] : folder()) {
            const auto was = before.find(file);
            const auto want = target.find(file);
            EXPECT_TRUE((was != before.end() && was->second == bytes) ||
                        (want != target.end() && want->second == bytes))
                << file << " is half-written (" << bytes.size() << " bytes)";
        }
    }
    // No crate that was there and is still planned has gone.
    void expect_none_lost(const Folder& before, const Folder& target) const {
        const Folder now = folder();
        for (const auto& [file, bytes] : before) {
            EXPECT_TRUE(!target.count(file) || now.count(file)) << file << " was lost";
        }
    }
    // The program's own work files never outlive a run, and every build folder holds a backup.
    // Only a sync whose state could not be saved leaves its journal, for the next run to take
    // the crates it made into the manifest.
    void expect_no_debris(bool state_unsaved = false) const {
        for (const auto& e : fs::directory_iterator(path(app.app_rel("")))) {
            EXPECT_NE(e.path().extension(), ".tmp") << e.path();
        }
        for (const auto& e : fs::directory_iterator(path("serato/_Serato_"))) {
            if (state_unsaved && e.path().filename() == ".Subcrates.sync-journal.json") {
                continue;
            }
            EXPECT_EQ(e.path().filename(), "Subcrates") << e.path();
        }
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(path("snapshots"), ec)) {
            if (e.path().filename() != ".filler") {
                EXPECT_TRUE(fs::is_regular_file(e.path() / "Subcrates.zip")) << e.path();
            }
        }
        if (app.tree.exists(app.app_rel("state.json"))) {
            EXPECT_TRUE(nlohmann::json::accept(state_text())) << state_text();
        }
    }

    testing::AppFixture app;
    std::unique_ptr<TinyDisk> disk; // unmounted before the tree is removed

private:
    void tracks(const std::string& folder, int from, int count) const {
        for (int i = from; i < from + count; ++i) {
            app.tree.write("music/" + folder + "/a track with a long enough name " +
                               std::to_string(100 + i) + ".mp3",
                           std::string(20, 'x'));
        }
    }
};

Outcome run_root(const std::vector<std::string>& args) {
    const auto r = testing::run_tolvane(args);
    return Outcome{r.timed_out ? -1 : r.exit_code, r.out, r.err};
}

// ---- a full disk ----

enum class Full { library, state, snapshots };

TEST(FullDisk, EveryFailedWriteIsNamedNothingIsHalfWrittenAndTheNextRunWithRoomConverges) {
    struct Case {
        const char* name;
        Full disk;
        const char* command;
    };
    const Case cases[] = {
        {"Subcrates full, sync", Full::library, "--sync-now"},
        {"Subcrates full, clean", Full::library, "--clean"},
        {"Subcrates full, undo", Full::library, "--undo"},
        {"state folder full, sync", Full::state, "--sync-now"},
        {"state folder full, clean", Full::state, "--clean"},
        {"state folder full, undo", Full::state, "--undo"},
        {"snapshots folder full, sync", Full::snapshots, "--sync-now"},
        {"snapshots folder full, clean", Full::snapshots, "--clean"},
        {"snapshots folder full, undo", Full::snapshots, "--undo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string on_disk[] = {"serato", "appdata/Tolvane Pro", "snapshots"};
        const std::string mount = on_disk[static_cast<int>(c.disk)];
        Scene scene(mount);
        const TinyDisk& disk = *scene.disk;
        if (disk.refusal()) {
            GTEST_SKIP() << "no tiny disk: " << *disk.refusal();
        }
        const bool undo = std::string(c.command) == "--undo";
        ASSERT_EQ(run_root({"--sync-now"}).exit_code, 0);
        const Folder first = scene.folder();
        scene.change();
        if (undo) {
            ASSERT_EQ(run_root({"--sync-now"}).exit_code, 0);
        }
        const Folder target = undo ? first : scene.planned();
        const Folder before = scene.folder();
        const std::string state_before = scene.state_text();

        disk.fill();
        const Outcome r = run_root({c.command});
        EXPECT_EQ(r.exit_code, 2) << shown(r);
        EXPECT_FALSE(has(r.out, "Done.") || has(r.out, "Restored subcrates")) << shown(r);
        // The file meant, never a temporary of ours, with the system's reason.
        const std::string named = c.disk == Full::state
                                      ? scene.text(scene.app.app_rel("state.json")) + ":"
                                      : scene.text(mount) + "/";
        EXPECT_TRUE(said(r, named, kNoSpace)) << shown(r);
        EXPECT_FALSE(has(r.out + r.err, ".tmp")) << shown(r);
        scene.expect_whole(before, target);
        if (undo || c.disk == Full::snapshots) {
            EXPECT_TRUE(scene.folder() == before)
                << "changed without a backup or half restored:" << listed(scene.folder())
                << "; expected" << listed(before);
        }
        if (std::string(c.command) != "--clean") {
            scene.expect_none_lost(before, target);
        }
        if (c.disk == Full::state) {
            EXPECT_EQ(scene.state_text(), state_before);
        }
        scene.expect_no_debris(c.disk == Full::state && !undo);

        disk.make_room();
        if (undo) {
            const Outcome again = run_root({"--undo"});
            EXPECT_EQ(again.exit_code, 0) << shown(again);
            EXPECT_TRUE(scene.folder() == first)
                << "the undo retried with room:" << listed(scene.folder()) << "; expected"
                << listed(first);
        }
        const Outcome sync = run_root({"--sync-now"});
        EXPECT_EQ(sync.exit_code, 0) << shown(sync);
        EXPECT_TRUE(scene.folder() == scene.planned())
            << "the sync with room:" << listed(scene.folder()) << "; expected"
            << listed(scene.planned());
        scene.expect_no_debris();
    }
}

// ---- a music drive unmounted ----

// Unmounted, a drive leaves its mount point as an empty folder: that folder counts as missing,
// so the drive's crates stay (with a warning) until it is back.
TEST(Unmounted, AMusicDriveLeavingAnEmptyMountPointKeepsItsCrates) {
    if (auto refused = mounts_refused()) {
        GTEST_SKIP() << *refused;
    }
    testing::AppFixture app;
    app.configure("  \"min_file_size\": 10");
    const fs::path usb = app.tree.mkdir("media/usb");
    nlohmann::ordered_json cfg =
        nlohmann::ordered_json::parse(app.tree.read(app.app_rel("config.json")));
    cfg["roots"].push_back({{"path", paths::from_fs(usb)}, {"as_crate", false}});
    app.tree.write(app.app_rel("config.json"), cfg.dump(2));
    app.tree.write("music/House/a.mp3", std::string(50, 'x'));
    ASSERT_EQ(::mount("tmpfs", usb.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    bool mounted = true;
    struct Unmount {
        const fs::path& at;
        bool& mounted;
        ~Unmount() {
            if (mounted) {
                ::umount2(at.c_str(), MNT_DETACH);
            }
        }
    } unmount_at_end{usb, mounted};
    app.tree.write("media/usb/Disco/d.mp3", std::string(50, 'x'));
    const fs::path disco = app.tree.path("serato/_Serato_/Subcrates/Disco.crate");

    Outcome r = run_root({"--sync-now"});
    ASSERT_EQ(r.exit_code, 0) << shown(r);
    ASSERT_TRUE(fs::exists(disco)) << shown(r);
    const std::string disco_bytes = platform::read_file(disco);

    ASSERT_EQ(::umount2(usb.c_str(), 0), 0) << std::strerror(errno);
    mounted = false;
    ASSERT_TRUE(fs::is_directory(usb) && fs::is_empty(usb));
    app.tree.write("music/House/b.mp3", std::string(50, 'x'));
    r = run_root({"--sync-now"});
    EXPECT_EQ(r.exit_code, 0) << shown(r);
    EXPECT_TRUE(said(r, "music folder is empty: " + paths::from_fs(usb), "crates are kept"))
        << shown(r);
    EXPECT_FALSE(has(r.out, "[DELETE]")) << shown(r);
    EXPECT_TRUE(has(r.out, "[UPDATE] House.crate (2 tracks)")) << shown(r);
    ASSERT_TRUE(fs::exists(disco)) << "the unmounted drive's crate was deleted";
    EXPECT_EQ(platform::read_file(disco), disco_bytes);
}

// ---- files that may not be written or read ----

TEST(Rights, LockedFilesAndUnreadableFoldersAreNamedAndNothingIsHalfWritten) {
    const auto user = nobody();
    if (::geteuid() != 0 || !user) {
        GTEST_SKIP() << "needs root and the user nobody, to run the program without root's rights";
    }
    struct Case {
        const char* name;
        const char* locked; // made inaccessible with `mode`
        fs::perms mode;
        const char* command;
        std::vector<const char*> named; // paths each named in one line with the reason
        // A crate that fails alone: it stays as it was and every other crate is as planned.
        const char* alone;
    };
    const char* const sub = "serato/_Serato_/Subcrates";
    const char* const house = "serato/_Serato_/Subcrates/House.crate";
    const char* const disco = "serato/_Serato_/Subcrates/Disco.crate";
    const char* const old = "serato/_Serato_/Subcrates/Old.crate";
    const char* const music = "music/House";
    const fs::perms read_only = fs::perms::owner_read | fs::perms::owner_exec;
    const fs::perms none = fs::perms::none;
    const fs::perms listed_only =
        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read; // 0444
    // clang-format off
    const Case cases[] = {
        {"read-only Subcrates folder, sync", sub, read_only, "--sync-now", {disco, old}, nullptr},
        {"read-only Subcrates folder, clean", sub, read_only, "--clean", {disco, old}, nullptr},
        {"read-only Subcrates folder, undo", sub, read_only, "--undo", {sub}, nullptr},
        {"read-only crate, sync", house, fs::perms::owner_read, "--sync-now", {house}, nullptr},
        // Not even the snapshot can read it: the backup holds the rest, the sync writes the rest.
        {"unreadable crate, sync", house, none, "--sync-now", {house}, "House.crate"},
        {"unreadable crate, clean", house, none, "--clean", {house}, "House.crate"},
        {"unreadable music folder, sync", music, none, "--sync-now", {music}, nullptr},
        {"unreadable music folder, clean", music, none, "--clean", {music}, nullptr},
        // Listed, but its files cannot be looked at: as unreadable as one that cannot be listed.
        {"music folder listed but not entered, sync", music, listed_only, "--sync-now", {music}, nullptr},
        {"music folder listed but not entered, clean", music, listed_only, "--clean", {music}, nullptr},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        auto run = [&](const std::vector<std::string>& args) {
            give_to(*user, scene.app.tree.root());
            return run_as(*user, args, scene.app.tree.root());
        };
        const bool undo = std::string(c.command) == "--undo";
        ASSERT_EQ(run({"--sync-now"}).exit_code, 0);
        const Folder first = scene.folder();
        scene.change();
        if (undo) {
            ASSERT_EQ(run({"--sync-now"}).exit_code, 0);
        }
        const Folder target = undo ? first : scene.planned();
        const Folder before = scene.folder();

        const fs::path locked = scene.path(c.locked);
        const fs::perms usual = fs::status(locked).permissions();
        fs::permissions(locked, c.mode);
        const Outcome r = run({c.command});
        fs::permissions(locked, usual);
        EXPECT_EQ(r.exit_code, 2) << shown(r);
        EXPECT_FALSE(has(r.out, "Done.") || has(r.out, "Restored subcrates")) << shown(r);
        for (const char* rel : c.named) {
            EXPECT_TRUE(said(r, scene.text(rel), kDenied)) << rel << "\n" << shown(r);
        }
        scene.expect_whole(before, target);
        scene.expect_none_lost(before, target);
        if (c.alone) {
            Folder expected = target;
            expected[c.alone] = before.at(c.alone);
            EXPECT_TRUE(scene.folder() == expected)
                << "not the rest synced:" << listed(scene.folder()) << "; expected"
                << listed(expected);
        }
        if (undo) {
            EXPECT_TRUE(scene.folder() == before)
                << "half restored:" << listed(scene.folder()) << "; expected" << listed(before);
        }
        scene.expect_no_debris();

        if (undo) {
            const Outcome again = run({"--undo"});
            EXPECT_EQ(again.exit_code, 0) << shown(again);
            EXPECT_TRUE(scene.folder() == first)
                << "the undo retried with rights:" << listed(scene.folder()) << "; expected"
                << listed(first);
        }
        const Outcome sync = run({"--sync-now"});
        EXPECT_EQ(sync.exit_code, 0) << shown(sync);
        EXPECT_TRUE(scene.folder() == scene.planned())
            << "the sync with rights:" << listed(scene.folder()) << "; expected"
            << listed(scene.planned());
        scene.expect_no_debris();
    }
}

// The whole process acts as `user` for the object's lifetime (every thread: the controller's
// workers too), and is root again after.
class ActingAs {
public:
    explicit ActingAs(const Account& user) {
        EXPECT_EQ(::setegid(user.gid), 0) << std::strerror(errno);
        EXPECT_EQ(::seteuid(user.uid), 0) << std::strerror(errno);
    }
    ~ActingAs() {
        EXPECT_EQ(::seteuid(0), 0) << std::strerror(errno);
        EXPECT_EQ(::setegid(0), 0) << std::strerror(errno);
    }
};

TEST(Rights, TheDesktopsSyncsKeepTheCratesOfAnUnreadableMusicFolder) {
    const auto user = nobody();
    if (::geteuid() != 0 || !user) {
        GTEST_SKIP() << "needs root and the user nobody, to read the music without root's rights";
    }
    for (const bool previewed : {false, true}) {
        SCOPED_TRACE(previewed ? "a preview applied" : "sync now");
        Scene scene;
        ASSERT_EQ(run_root({"--sync-now"}).exit_code, 0);
        const Folder before = scene.folder();
        scene.change();
        const std::string house = scene.text("music/House");
        give_to(*user, scene.app.tree.root());
        fs::permissions(house, fs::perms::none);

        testing::Notifications notes;
        testing::FakeProcesses processes;
        testing::FakeDrives drives;
        EventBus bus;
        std::vector<Event> seen;
        auto first = [&](auto wanted) -> std::optional<decltype(wanted)> {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < deadline) {
                for (auto& e : bus.drain()) {
                    seen.push_back(std::move(e));
                }
                for (const auto& e : seen) {
                    if (const auto* found = std::get_if<decltype(wanted)>(&e)) {
                        return *found;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return std::nullopt;
        };
        {
            ActingAs as_nobody(*user);
            SharedRecords records(load_config(), load_state());
            ControllerServices services;
            services.make_tray = [&](Controller&) {
                return std::make_unique<testing::FakeTray>(notes);
            };
            services.processes = &processes;
            services.drives = &drives;
            Controller ctl(records, &bus, nullptr, nullptr, services);
            if (previewed) {
                ctl.preview();
                const auto ready = first(PlanReady{});
                ASSERT_TRUE(ready);
                EXPECT_TRUE(ready->report->delete_.empty()) << ready->report->delete_.front();
                ASSERT_FALSE(ready->warnings->empty());
                EXPECT_EQ(ready->warnings->front(), "cannot read the music folder " + house + ": " +
                                                        kDenied +
                                                        " (its crates are kept until it can "
                                                        "be read)");
                ctl.apply_preview();
            } else {
                ctl.sync_now();
            }
            const auto finished = first(SyncFinished{});
            ASSERT_TRUE(finished);
            EXPECT_EQ(finished->error, "1 music folder could not be read");
        }
        fs::permissions(house, fs::perms::owner_all);
        const Folder after = scene.folder();
        ASSERT_EQ(after.count("House.crate"), 1u) << "the unreadable folder's crate was deleted";
        EXPECT_TRUE(after.at("House.crate") == before.at("House.crate"));
        EXPECT_EQ(after.count("Old.crate"), 1u) << "a stale crate went on a partial plan";
        EXPECT_EQ(after.count("Disco.crate"), 1u) << "the readable music was not synced";
        // One notification says both the run's result and the folder it could not read.
        const auto told = notes.all();
        EXPECT_NE(std::find(told.begin(), told.end(),
                            "Tolvane sync incomplete: 1 music folder could not be read - see the "
                            "log\nMusic folder cannot be read: " +
                                house + " (" + kDenied + ") - its crates are kept"),
                  told.end())
            << ::testing::PrintToString(told);
    }
}

// The offer after setup (met again when the wizard runs with a manifest still in the state) is a
// sync like any other: a music folder it cannot read keeps its crates.
TEST(Rights, TheFirstSyncOfferKeepsTheCratesOfAnUnreadableMusicFolder) {
    const auto user = nobody();
    if (::geteuid() != 0 || !user) {
        GTEST_SKIP() << "needs root and the user nobody, to read the music without root's rights";
    }
    Scene scene;
    ASSERT_EQ(run_root({"--sync-now"}).exit_code, 0);
    const Folder before = scene.folder();
    scene.change();
    const std::string house = scene.text("music/House");
    give_to(*user, scene.app.tree.root());
    fs::permissions(house, fs::perms::none);
    FirstSyncOutcome outcome;
    {
        ActingAs as_nobody(*user);
        AppState state = load_state();
        outcome = post_setup_first_sync(load_config(), state, [](int) { return true; });
    }
    fs::permissions(house, fs::perms::owner_all);
    EXPECT_TRUE(outcome.applied);
    const Folder after = scene.folder();
    ASSERT_EQ(after.count("House.crate"), 1u) << "the unreadable folder's crate was deleted";
    EXPECT_TRUE(after.at("House.crate") == before.at("House.crate"));
    EXPECT_EQ(after.count("Old.crate"), 1u) << "a stale crate went on a partial plan";
    EXPECT_EQ(after.count("Disco.crate"), 1u) << "the readable music was not synced";
}

} // namespace
} // namespace tolvane
