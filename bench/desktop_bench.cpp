// The desktop's start and rest. Start to window shown with libraries of 500, 5,000 and 50,000
// folders configured, against a bare Qt Widgets program that shows its window the same way, the
// two interleaved in every round. On an X display "shown" is the moment the X server maps the
// program's main window, seen from outside; offscreen it is the end of --ui-check less its
// 200 ms. Then, with the 5,000-folder library, for the real start with the window hidden, the
// resident memory after 10 s and the processor time of the next 10 s idle, against the bare
// program measured the same way. Run it on a display (tests/ui/with_tray.sh does).
#include "base/paths.h"
#include "bench_clock.h"
#include "bench_util.h"
#include "generate_library.h"
#include "platform/env.h"
#include "platform/process.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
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

// Starts the program, with or without --ui-check, its standard output thrown away; leaves it
// running.
pid_t start_program(const std::string& exe, bool ui_check) {
    std::fflush(nullptr); // the child must not print this process's pending output again
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (std::freopen("/dev/null", "w", stdout) == nullptr) {
            ::_exit(127);
        }
        ::execl(exe.c_str(), exe.c_str(), ui_check ? "--ui-check" : static_cast<char*>(nullptr),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// Starts the program, lets it settle 10 s, then measures 10 s of idling; ends it after.
Idle idle_figures(const std::string& exe) {
    const pid_t pid = start_program(exe, false);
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

void expect_success(const std::string& exe, int status) {
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fmt::print(stderr, "{} --ui-check failed (status {})\n", exe, status);
        std::exit(1);
    }
}

// The X server's view of the display: which top-level windows get mapped, and when. A program's
// main window is the first such window of some size; a tray icon's window is a few pixels wide
// and goes into the tray host's window, not onto the root.
class MapWatch {
public:
    MapWatch() : connection_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(connection_) != 0) {
            return;
        }
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_generic_error_t* error = xcb_request_check(
            connection_,
            xcb_change_window_attributes_checked(connection_, root_, XCB_CW_EVENT_MASK, &mask));
        ok_ = error == nullptr;
        std::free(error);
    }
    ~MapWatch() { xcb_disconnect(connection_); }
    MapWatch(const MapWatch&) = delete;
    MapWatch& operator=(const MapWatch&) = delete;

    bool ok() const { return ok_; }

    // Seconds from the start of `exe --ui-check` to its main window mapped; waits for its end.
    double seconds_to_window(const std::string& exe) {
        while (xcb_generic_event_t* stale = xcb_poll_for_event(connection_)) {
            std::free(stale);
        }
        const auto start = bench::Clock::now();
        const pid_t pid = start_program(exe, true);
        std::optional<double> shown;
        int status = 0;
        while (!shown) {
            pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
            ::poll(&fd, 1, 20);
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                if (!shown && is_main_window_map(event)) {
                    shown = bench::seconds_since(start);
                }
                std::free(event);
            }
            if (!shown && ::waitpid(pid, &status, WNOHANG) == pid) {
                expect_success(exe, status);
                fmt::print(stderr, "{} --ui-check ended without mapping a window\n", exe);
                std::exit(1);
            }
            if (!shown && bench::seconds_since(start) > 120) {
                fmt::print(stderr, "{} --ui-check mapped no window within 2 minutes\n", exe);
                ::kill(pid, SIGKILL);
                std::exit(1);
            }
        }
        ::waitpid(pid, &status, 0);
        expect_success(exe, status);
        return *shown;
    }

private:
    static constexpr int MAIN_WINDOW_MIN_WIDTH = 100;

    bool is_main_window_map(const xcb_generic_event_t* event) {
        if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY) {
            return false;
        }
        const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
        if (map->event != root_ || map->override_redirect != 0) {
            return false;
        }
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(
            connection_, xcb_get_geometry(connection_, map->window), nullptr);
        const bool sized = geometry != nullptr && geometry->width >= MAIN_WINDOW_MIN_WIDTH;
        std::free(geometry);
        return sized;
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    bool ok_ = false;
};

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
    const std::string qpa = *platform::get_env("QT_QPA_PLATFORM");
    std::optional<MapWatch> maps;
    if (qpa == "xcb") {
        maps.emplace();
        if (!maps->ok()) {
            fmt::print(stderr, "cannot watch the X display's windows\n");
            return 1;
        }
    }
    const auto start_seconds = [&](const std::string& program) {
        return maps ? maps->seconds_to_window(program) : ui_check_seconds(program) - 0.2;
    };

    // 20 files a folder; the largest library has 10 (its generation would take minutes more).
    const std::vector<std::pair<bench::LibraryShape, std::string>> sizes = {
        {{500, 10000, 1}, "tolvane-bench-library-500"},
        {{5000, 100000, 1}, "tolvane-bench-library"},
        {{50000, 500000, 1}, "tolvane-bench-library-50000"}};
    fmt::print("platform {}; start to window shown = {}; medians of 7 rounds after one warm-up, "
               "desktop and bare Qt Widgets interleaved\n",
               qpa,
               maps ? "start to the main window mapped on the X server"
                    : "--ui-check less its 200 ms");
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
            const double d = start_seconds(exe);
            const double b = start_seconds(bare);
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
