// The desktop at rest, with a 5,000-folder library configured: the time from start to the window
// shown (--ui-check, less its 200 ms), and, for the real start with the window hidden, the
// resident memory after 10 s and the processor time of the next 10 s idle, against a bare Qt
// Widgets program measured the same way. Run it on a display (tests/ui/with_tray.sh does).
#include "base/paths.h"
#include "bench_clock.h"
#include "generate_library.h"
#include "platform/env.h"
#include "platform/process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace tolvane;

namespace {

struct Usage {
    double rss_mb = 0;
    double cpu_seconds = 0;
};

// VmRSS and utime + stime of a running process, from /proc.
Usage usage_of(pid_t pid) {
    Usage u;
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            u.rss_mb = std::stod(line.substr(6)) / 1024.0;
        }
    }
    std::ifstream stat(fmt::format("/proc/{}/stat", pid));
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name in parentheses; utime and stime are the 14th and 15th.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) {
        fields.push_back(f);
    }
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    if (fields.size() > 12) {
        u.cpu_seconds = (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
    }
    return u;
}

struct Idle {
    double rss_mb = 0;
    double cpu_percent = 0;
};

// Starts the program, lets it settle 10 s, then measures 10 s of idling; ends it after.
Idle idle_figures(const std::string& exe) {
    std::fflush(nullptr); // the child must not print this process's pending output again
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (std::freopen("/dev/null", "w", stdout) == nullptr) {
            ::_exit(127);
        }
        ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const Usage settled = usage_of(pid);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const Usage after = usage_of(pid);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return {settled.rss_mb, (after.cpu_seconds - settled.cpu_seconds) / 10.0 * 100.0};
}

} // namespace

int main() {
    const fs::path base = fs::temp_directory_path() / "tolvane-bench-library";
    const auto library = bench::generate_library(base, {});
    const fs::path appdata = fs::temp_directory_path() / "tolvane-bench-desktop-appdata";
    fs::remove_all(appdata);
    fs::create_directories(appdata / "Tolvane Pro");
    nlohmann::ordered_json cfg;
    cfg["roots"] = library.roots();
    cfg["serato_subcrates"] = paths::from_fs(library.subcrates);
    cfg["watch_new_drives"] = false;
    std::ofstream(appdata / "Tolvane Pro" / "config.json") << cfg.dump(2);
    platform::set_env("APPDATA", paths::from_fs(appdata));
    const fs::path runtime = fs::temp_directory_path() / "tolvane-bench-desktop-runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    platform::set_env("XDG_RUNTIME_DIR", paths::from_fs(runtime));
    if (!platform::get_env("QT_QPA_PLATFORM")) {
        platform::set_env("QT_QPA_PLATFORM", std::string("offscreen"));
    }

    const fs::path here = paths::to_fs(platform::self_exe_path()).parent_path();
    const std::string exe = paths::from_fs(here / "tolvane");
    const std::string bare = paths::from_fs(here / "bare_qt_bench");

    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const auto start = bench::Clock::now();
        const auto r = platform::run_process(exe, {"--ui-check"}, std::chrono::minutes(2));
        const double took = bench::seconds_since(start);
        if (r.exit_code != 0) {
            fmt::print(stderr, "--ui-check failed ({}): {}\n", r.exit_code, r.err);
            return 1;
        }
        best = std::min(best, took);
    }
    fmt::print("library: {} folders, {} files; platform {}\n", library.folders, library.files,
               *platform::get_env("QT_QPA_PLATFORM"));
    fmt::print("start to window shown: {:.0f} ms (--ui-check {:.0f} ms less its 200 ms window; "
               "best of 5)\n",
               (best - 0.2) * 1000, best * 1000);
    const Idle desktop = idle_figures(exe);
    const Idle floor = idle_figures(bare);
    fmt::print("RSS after 10 s, window hidden: {:.1f} MB (goal <= 40 MB); bare Qt Widgets: "
               "{:.1f} MB\n",
               desktop.rss_mb, floor.rss_mb);
    fmt::print("CPU while idle 10 s: {:.2f}% of one core (goal <= 1%); bare Qt Widgets: "
               "{:.2f}%\n",
               desktop.cpu_percent, floor.cpu_percent);
    return desktop.rss_mb <= 40 && desktop.cpu_percent <= 1 ? 0 : 1;
}
