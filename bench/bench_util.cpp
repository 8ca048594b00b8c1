/*
 * Prepares the environment for a benchmark, then starts and times the programs it measures. The
 * set-up functions change this process's own environment variables, so they have to run before the
 * programs that should inherit them. Timed runs go through one function, and the variant that
 * exits on failure only adds a check on top. The two renaming functions share one suffix, which
 * lets a later run recognise folders that an interrupted one left renamed.
 */
#include "bench_util.h"

#include "base/paths.h"
#include "bench_clock.h"
#include "platform/env.h"
#include "platform/files.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace tolvane::bench {

namespace fs = std::filesystem;

namespace {

const std::string kRenamed = " (renamed)";

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

std::string program_beside(const std::string& name) {
    return paths::from_fs(paths::to_fs(platform::self_exe_path()).parent_path() / name);
}

std::string tolvane_beside() {
    return program_beside("tolvane");
}

void set_up_toolkit_runtime(const fs::path& runtime) {
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    platform::set_env("XDG_RUNTIME_DIR", paths::from_fs(runtime));
    // A platform chosen by the caller wins, so the same benchmark can also run on a real display.
    if (!platform::get_env("QT_QPA_PLATFORM")) {
        platform::set_env("QT_QPA_PLATFORM", std::string("offscreen"));
    }
}

fs::path set_up_appdata(const fs::path& appdata, const fs::path& subcrates,
                        const nlohmann::ordered_json& roots) {
    const fs::path app = appdata / "Tolvane Pro";
    // Both trees are removed before either is created, so the set-up still works if one folder
    // lies inside the other.
    fs::remove_all(appdata);
    fs::remove_all(subcrates);
    fs::create_directories(app);
    fs::create_directories(subcrates);
    nlohmann::ordered_json cfg;
    cfg["roots"] = roots;
    cfg["serato_subcrates"] = paths::from_fs(subcrates);
    platform::write_file_in_place(app / "config.json", cfg.dump(2));
    platform::set_env("APPDATA", paths::from_fs(appdata));
    return app;
}

TimedRun run_timed(const std::string& program, const std::vector<std::string>& args) {
    TimedRun run;
    const auto start = Clock::now();
    // The clock covers starting the process and waiting for it, not just its own work.
    run.result = platform::run_process(program, args, std::chrono::minutes(10));
    run.seconds = seconds_since(start);
    return run;
}

TimedRun run_or_exit(const std::string& program, const std::vector<std::string>& args,
                     const std::string& what) {
    TimedRun run = run_timed(program, args);
    if (run.result.exit_code != 0) {
        fmt::print(stderr, "{} failed: {}{}\n", what, run.result.out, run.result.err);
        std::exit(1);
    }
    return run;
}

std::vector<fs::path> top_folders(const fs::path& music) {
    std::vector<fs::path> tops;
    for (const auto& e : fs::directory_iterator(music)) {
        std::string name = e.path().filename().string();
        if (!e.is_directory() || name.front() == '_') {
            continue;
        }
        // "House 3 (renamed)" has 17 characters and the suffix 10, so the name is cut to the first
        // 7, "House 3", and the folder is moved back before it is listed.
        if (ends_with(name, kRenamed)) {
            name.resize(name.size() - kRenamed.size());
            fs::rename(e.path(), music / name);
        }
        tops.push_back(music / name);
    }
    return tops;
}

void rename_all(const std::vector<fs::path>& tops, bool away) {
    for (const auto& top : tops) {
        // The list holds the original names in both directions, so one list from top_folders
        // serves for renaming away and back.
        const fs::path renamed = top.parent_path() / (top.filename().string() + kRenamed);
        fs::rename(away ? top : renamed, away ? renamed : top);
    }
}

} // namespace tolvane::bench
