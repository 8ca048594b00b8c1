// The desktop's start and rest. Start to window shown (--ui-check, less its 200 ms) with
// libraries of 500, 5,000 and 50,000 folders configured, against a bare Qt Widgets program that
// shows its window and ends the same way, the two interleaved in every round. Then, with the
// 5,000-folder library, for the real start with the window hidden, the resident memory after
// 10 s and the processor time of the next 10 s idle, against the bare program measured the same
// way. Run it on a display (tests/ui/with_tray.sh does).
#include "base/paths.h"
#include "bench_clock.h"
#include "bench_util.h"
#include "generate_library.h"
#include "platform/env.h"
#include "platform/process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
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

// An application folder with `library` configured, made afresh.
fs::path configured(const bench::GeneratedLibrary& library, const std::string& name) {
    const fs::path appdata = fs::temp_directory_path() / name;
    fs::remove_all(appdata);
    fs::create_directories(appdata / "Tolvane Pro");
    nlohmann::ordered_json cfg;
    cfg["roots"] = library.roots();
    if (library.more.empty()) {
        cfg["roots"] = nlohmann::ordered_json::array(
            {{{"path", paths::from_fs(library.music)}, {"as_crate", false}}});
    }
    cfg["serato_subcrates"] = paths::from_fs(library.subcrates);
    cfg["watch_new_drives"] = false;
    std::ofstream(appdata / "Tolvane Pro" / "config.json") << cfg.dump(2);
    return appdata;
}

// Start to the end of --ui-check, in seconds.
double ui_check_seconds(const std::string& exe) {
    const auto start = bench::Clock::now();
    const auto r = platform::run_process(exe, {"--ui-check"}, std::chrono::minutes(2));
    const double took = bench::seconds_since(start);
    if (r.exit_code != 0) {
        fmt::print(stderr, "{} --ui-check failed ({}): {}\n", exe, r.exit_code, r.err);
        std::exit(1);
    }
    return took;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main() {
    bench::set_up_toolkit_runtime(fs::temp_directory_path() / "tolvane-bench-desktop-runtime");

    const std::string exe = bench::tolvane_beside();
    const std::string bare = bench::program_beside("bare_qt_bench");

    // 20 files a folder; the largest library has 10 (its generation would take minutes more).
    const std::vector<std::pair<bench::LibraryShape, std::string>> sizes = {
        {{500, 10000, 1}, "tolvane-bench-library-500"},
        {{5000, 100000, 1}, "tolvane-bench-library"},
        {{50000, 500000, 1}, "tolvane-bench-library-50000"}};
    fmt::print("platform {}; start to window shown = --ui-check less its 200 ms; medians of 7 "
               "rounds after one warm-up, desktop and bare Qt Widgets interleaved\n",
               *platform::get_env("QT_QPA_PLATFORM"));
    bool start_ok = true;
    for (const auto& [shape, name] : sizes) {
        const auto sized = bench::generate_library(fs::temp_directory_path() / name, shape);
        // The audio root alone and a Subcrates folder of its own, both emptied before every
        // start with the state: the start-up sync then asks nothing (no case collisions, no
        // crates it did not make), and no question outlives the window.
        const fs::path appdata = fs::temp_directory_path() / (name + "-start-appdata");
        bench::GeneratedLibrary audio_only = sized;
        audio_only.more.clear();
        audio_only.sets.clear();
        audio_only.subcrates = appdata / "Subcrates";
        configured(audio_only, appdata.filename().string());
        platform::set_env("APPDATA", paths::from_fs(appdata));
        std::vector<double> desktop_starts, bare_starts;
        for (int round = 0; round < 8; ++round) {
            fs::remove_all(audio_only.subcrates);
            fs::remove(appdata / "Tolvane Pro" / "state.json");
            const double d = ui_check_seconds(exe) - 0.2;
            const double b = ui_check_seconds(bare) - 0.2;
            if (round > 0) {
                desktop_starts.push_back(d);
                bare_starts.push_back(b);
            }
        }
        const double d = median(desktop_starts), b = median(bare_starts);
        start_ok = start_ok && d <= 2 * b;
        fmt::print(
            "{:>6} folders, {:>7} files: start to window {:4.0f} ms, bare Qt Widgets {:4.0f} "
            "ms, ratio {:.2f} (goal <= 2); rounds:",
            shape.folders, shape.files, d * 1000, b * 1000, d / b);
        for (std::size_t i = 0; i < desktop_starts.size(); ++i) {
            fmt::print(" {:.0f}/{:.0f}", desktop_starts[i] * 1000, bare_starts[i] * 1000);
        }
        fmt::print("\n");
    }

    const auto library =
        bench::generate_library(fs::temp_directory_path() / "tolvane-bench-library", {});
    platform::set_env("APPDATA",
                      paths::from_fs(configured(library, "tolvane-bench-desktop-appdata")));
    fmt::print("library: {} folders, {} files\n", library.folders, library.files);
    const Idle desktop = idle_figures(exe);
    const Idle floor = idle_figures(bare);
    fmt::print("RSS after 10 s, window hidden: {:.1f} MB (goal <= 40 MB); bare Qt Widgets: "
               "{:.1f} MB\n",
               desktop.rss_mb, floor.rss_mb);
    fmt::print("CPU while idle 10 s: {:.2f}% of one core (goal <= 1%); bare Qt Widgets: "
               "{:.2f}%\n",
               desktop.cpu_percent, floor.cpu_percent);
    return desktop.rss_mb <= 40 && desktop.cpu_percent <= 1 && start_ok ? 0 : 1;
}
