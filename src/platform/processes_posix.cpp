/*
 * Builds a tasklist-style CSV listing from /proc: each folder with an all-digit name is taken as a
 * process, named from its command line, and written as one line. When /proc cannot be opened there
 * is no listing, while a process that yields no name is just left out.
 */
#include "platform/processes.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tolvane::platform {

namespace {

std::string image_name(const std::filesystem::path& proc_dir) {
    std::ifstream cmdline(proc_dir / "cmdline", std::ios::binary);
    std::string argv0;
    std::getline(cmdline, argv0, '\0');
    // Kernel threads have an empty cmdline, so their name comes from comm.
    if (argv0.empty()) {
        std::ifstream comm(proc_dir / "comm");
        std::getline(comm, argv0);
        return argv0;
    }
    const auto slash = argv0.rfind('/');
    return slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
}

class ProcLister final : public ProcessLister {
public:
    std::optional<std::string> list() override {
        std::error_code ec;
        std::filesystem::directory_iterator it("/proc", ec);
        if (ec) {
            return std::nullopt;
        }
        std::ostringstream out;
        for (const auto& entry : it) {
            const std::string pid = entry.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            const std::string name = image_name(entry.path());
            if (!name.empty()) {
                // Name and pid are the real data; the constants fill up tasklist's five columns.
                out << '"' << name << "\",\"" << pid << "\",\"Console\",\"1\",\"0 K\"\n";
            }
        }
        return out.str();
    }
};

} // namespace

std::unique_ptr<ProcessLister> system_process_lister(std::chrono::milliseconds) {
    return std::make_unique<ProcLister>();
}

} // namespace tolvane::platform
