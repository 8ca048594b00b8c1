// Peak memory of the real `tolvane --sync-now` against `--dry-run` (the plan alone) on the same
// library in the same state, for the syncs that write most: the first sync into an empty
// Subcrates folder, a sync after one track was added, and a sync after every top folder of the
// audio root was renamed (every crate archived, written anew and deleted). Each figure is the
// process's peak resident size, from the system's accounting of the ended child.
//   memory_bench [--files N] [--folders N] [--dir D] [--exe PATH]
// --exe measures another build's tolvane (an older one, for a before/after figure).
#include "base/paths.h"
#include "generate_library.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tolvane;

namespace {

struct Run {
    int exit_code = -1;
    double peak_mb = 0;
};

// Runs the program with its output thrown away; its peak resident size from wait4.
Run measured(const std::string& exe, const std::string& command) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(exe.c_str(), exe.c_str(), command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    return Run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss / 1024.0};
}

const std::string kRenamed = " (renamed)";

std::vector<fs::path> top_folders(const fs::path& music) {
    std::vector<fs::path> tops;
    for (const auto& e : fs::directory_iterator(music)) {
        std::string name = e.path().filename().string();
        if (!e.is_directory() || name.front() == '_') {
            continue;
        }
        if (name.size() > kRenamed.size() &&
            name.compare(name.size() - kRenamed.size(), kRenamed.size(), kRenamed) == 0) {
            name.resize(name.size() - kRenamed.size()); // a run cut short is put right first
            fs::rename(e.path(), music / name);
        }
        tops.push_back(music / name);
    }
    return tops;
}

void rename_all(const std::vector<fs::path>& tops, bool away) {
    for (const auto& top : tops) {
        const fs::path renamed = top.parent_path() / (top.filename().string() + kRenamed);
        fs::rename(away ? top : renamed, away ? renamed : top);
    }
}

} // namespace

int main(int argc, char** argv) {
    auto [shape, base] = bench::library_arguments(argc, argv, "tolvane-bench-memory");
    std::string exe =
        paths::from_fs(paths::to_fs(platform::self_exe_path()).parent_path() / "tolvane");
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--exe") {
            exe = argv[i + 1];
        }
    }
    const auto lib = bench::generate_library(base, shape);
    const auto tops = top_folders(lib.music);
    const fs::path appdata = base.string() + "-appdata";
    fs::remove_all(appdata);
    fs::remove_all(lib.subcrates);
    fs::create_directories(appdata / "Tolvane Pro");
    fs::create_directories(lib.subcrates);
    nlohmann::ordered_json cfg;
    cfg["roots"] = lib.roots();
    cfg["serato_subcrates"] = paths::from_fs(lib.subcrates);
    platform::write_file_in_place(appdata / "Tolvane Pro" / "config.json", cfg.dump(2));
    platform::set_env("APPDATA", paths::from_fs(appdata));
    fmt::print("library: {} files in {} folders; {}\n", lib.files, lib.folders, exe);

    bool failed = false;
    double worst = 0;
    // The plan's peak and the sync's on the library as it stands, then the sync is the next
    // case's starting point.
    auto compare = [&](const char* what) {
        const Run plan = measured(exe, "--dry-run");
        const Run sync = measured(exe, "--sync-now");
        if (plan.exit_code != 0 || sync.exit_code != 0) {
            fmt::print(stderr, "{}: --dry-run exit {}, --sync-now exit {}\n", what, plan.exit_code,
                       sync.exit_code);
            failed = true;
        }
        const double ratio = sync.peak_mb / plan.peak_mb;
        worst = std::max(worst, ratio);
        fmt::print("{:<28} plan {:7.1f} MB, sync {:7.1f} MB, ratio {:.2f}\n", what, plan.peak_mb,
                   sync.peak_mb, ratio);
    };
    compare("first sync:");
    const fs::path added = tops.front() / "memory bench added.mp3";
    {
        std::FILE* f = std::fopen(added.c_str(), "wb");
        std::fseek(f, 200000, SEEK_SET);
        std::fputc(0, f);
        std::fclose(f);
    }
    compare("one track added:");
    fs::remove(added);
    rename_all(tops, true);
    compare("every top folder renamed:");
    rename_all(tops, false);
    fmt::print("worst ratio sync/plan: {:.2f} (target at most 1.5)\n", worst);
    return failed || worst > 1.5 ? 1 : 0;
}
