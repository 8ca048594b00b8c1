#pragma once
// What the benchmarks that run the real program share: the program built beside them, an
// application folder set up for a library, timed runs, and renaming a library's top folders.
#include "platform/process.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace tolvane::bench {

// A program built beside this benchmark, and the `tolvane` one.
std::string program_beside(const std::string& name);
std::string tolvane_beside();

// What the toolkit needs to start in a benchmark: `runtime` made as a private runtime folder
// (XDG_RUNTIME_DIR), and the offscreen platform unless one is chosen already.
void set_up_toolkit_runtime(const std::filesystem::path& runtime);

// Makes `appdata` and `subcrates` anew and empty, with settings that sync `roots` into
// `subcrates`, and names `appdata` in APPDATA for this process and the programs it starts.
// Answers the application's own folder in it.
std::filesystem::path set_up_appdata(const std::filesystem::path& appdata,
                                     const std::filesystem::path& subcrates,
                                     const nlohmann::ordered_json& roots);

struct TimedRun {
    platform::ProcessResult result;
    double seconds = 0; // from start to exit
};

// Runs `program` for ten minutes at the most.
TimedRun run_timed(const std::string& program, const std::vector<std::string>& args);

// The same for a run the benchmark cannot go on without: a failure ends the benchmark with exit
// status 1, printing "WHAT failed: " and the program's output.
TimedRun run_or_exit(const std::string& program, const std::vector<std::string>& args,
                     const std::string& what);

// The top folders of the audio root under their own names; a run cut short is put right first.
std::vector<std::filesystem::path> top_folders(const std::filesystem::path& music);

// Renames each of `tops` to "<name> (renamed)" (`away`), or back.
void rename_all(const std::vector<std::filesystem::path>& tops, bool away);

} // namespace tolvane::bench
