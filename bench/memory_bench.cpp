// Peak memory of the real `tolvane --sync-now` against `--dry-run` (the plan alone) on the same
// library in the same state, for the syncs that write most: the first sync into an empty
// Subcrates folder, a sync after one track was added, and a sync after every top folder of the
// audio root was renamed (every crate archived, written anew and deleted). Each figure is the
// process's peak resident size, from the system's accounting of the ended child.
//   memory_bench [--files N] [--folders N] [--dir D] [--exe PATH]
// --exe measures another build's tolvane (an older one, for a before/after figure).
#include "bench_util.h"
#include "generate_library.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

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

} // namespace

int main(int argc, char** argv) {
    auto [shape, base] = bench::library_arguments(argc, argv, "tolvane-bench-memory");
    std::string exe = bench::tolvane_beside();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--exe") {
            exe = argv[i + 1];
        }
    }
    const auto lib = bench::generate_library(base, shape);
    const auto tops = bench::top_folders(lib.music);
    bench::set_up_appdata(base.string() + "-appdata", lib.subcrates, lib.roots());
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
    bench::rename_all(tops, true);
    compare("every top folder renamed:");
    bench::rename_all(tops, false);
    fmt::print("worst ratio sync/plan: {:.2f} (target at most 1.5)\n", worst);
    return failed || worst > 1.5 ? 1 : 0;
}
