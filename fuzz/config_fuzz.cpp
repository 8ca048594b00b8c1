// config.json and state.json holding any bytes, loaded as the program loads them and read through
// every typed accessor. A file that is no JSON object is refused; anything loaded saves back to
// text that loads as the same record.
#include "appdata/config.h"
#include "engine/snapshots.h"
#include "fuzz_check.h"

#include <fstream>

using namespace tolvane;

namespace {

std::filesystem::path app_folder;

void put(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    FUZZ_CHECK(out.good());
}

bool saves_back_identical(const nlohmann::ordered_json& record) {
    return nlohmann::ordered_json::parse(to_file_text(record)) == record;
}

void read_settings(std::string_view bytes) {
    put(config_path(), bytes);
    Settings cfg;
    try {
        cfg = load_config();
    } catch (const ConfigFileError&) {
        return;
    }
    FUZZ_CHECK(cfg.is_object());
    for (const auto& root : roots(cfg)) {
        (void)root.path.size();
    }
    (void)serato_subcrates(cfg);
    (void)snapshot_limit(cfg);
    (void)watch_new_drives(cfg);
    (void)merge_sets_on_name_match(cfg);
    (void)debounce_seconds(cfg);
    (void)min_file_size(cfg);
    (void)serato_processes(cfg);
    (void)auto_sync(cfg);
    (void)skip_drives(cfg);
    (void)auto_open_window(cfg);
    (void)decision_timeout_seconds(cfg);
    (void)collision_default(cfg);
    (void)open_window_on_startup(cfg);
    (void)snapshots_dir(cfg);
    (void)builds_dir(cfg);
    for (const auto& line : setting_type_warnings(cfg)) {
        FUZZ_CHECK(line.rfind("setting ", 0) == 0);
    }
    FUZZ_CHECK(saves_back_identical(cfg));
}

void read_state(std::string_view bytes) {
    put(state_path(), bytes);
    AppState state;
    try {
        state = load_state();
    } catch (const ConfigFileError&) {
        return;
    }
    (void)paused(state);
    for (const auto& name : manifest(state)) {
        // A manifest entry names a file inside the Subcrates folder, never a path.
        FUZZ_CHECK(name.find_first_of("/\\:") == std::string::npos && !name.empty());
    }
    (void)unusable_manifest_entries(state);
    (void)mirrored_drives(state);
    (void)list_snapshots(state);
    const RenameMap map = rename_map(state);
    AppState copy = state;
    set_rename_map(copy, map);
    FUZZ_CHECK(rename_map(copy) == map);
    FUZZ_CHECK(saves_back_identical(state));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    app_folder = fuzz::make_scratch("config");
    setenv("APPDATA", app_folder.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::as_text(data, size);
    read_settings(bytes);
    read_state(bytes);
    return 0;
}
