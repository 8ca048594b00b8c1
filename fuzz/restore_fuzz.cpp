// A snapshot restore from any archive bytes into a scratch Subcrates folder. The first input byte
// chooses raw archive bytes (odd: damaged or foreign archives) or a sound archive built from the
// rest (even: NUL-separated member names and contents), so odd member names are reached too.
// Nothing is written outside the scratch folder, a refused restore changes no crate, and a
// restore that succeeds leaves exactly the archive's files.
#include "appdata/config.h"
#include "base/text.h"
#include "base/zip_archive.h"
#include "engine/crates.h"
#include "engine/snapshots.h"
#include "fuzz_check.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

using namespace tolvane;
namespace fs = std::filesystem;

namespace {

fs::path base;    // holds the scratch folder and nothing else
fs::path scratch; // everything a restore may touch

fs::path subcrates() {
    return scratch / "Subcrates";
}
fs::path archive() {
    return scratch / "archive.zip";
}

using Files = std::map<std::string, std::string>;

const Files& before() {
    static const Files files = {
        {"A.crate", build_crate({"/music/a.mp3", "/music/b.flac"})},
        {"B.crate", build_crate({})},
        {"notes.txt", "kept by the user"},
    };
    return files;
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    FUZZ_CHECK(out.good());
}

Files files_in(const fs::path& dir) {
    Files out;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            out[entry.path().filename().string()] = slurp(entry.path());
        }
    }
    return out;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) {
        out.insert(entry.path().filename().string());
    }
    return out;
}

void reset() {
    fs::remove_all(scratch);
    fs::create_directories(subcrates() / "Sub");
    fs::create_directories(scratch / "builds");
    for (const auto& [name, data] : before()) {
        put(subcrates() / name, data);
    }
    put(subcrates() / "Sub" / "keep.crate", "nested");
}

// The file a member becomes: its last name component, unless that names no file.
std::optional<std::string> file_for(const std::string& member) {
    const auto cut = member.find_last_of("/\\");
    const std::string last = cut == std::string::npos ? member : member.substr(cut + 1);
    if (last.empty() || last == "." || last == "..") {
        return std::nullopt;
    }
    return last;
}

std::string archive_bytes(std::string_view input) {
    if (input.empty() || (input[0] & 1)) {
        return std::string(input.empty() ? input : input.substr(1));
    }
    const auto parts = fuzz::split(input.substr(1), '\0');
    std::vector<ZipMember> members;
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        // The names our archives hold are names of files Windows allows, read as text: never
        // empty, always UTF-8, no control characters (libzip refuses those).
        const std::string& name = parts[i];
        const bool control = std::any_of(
            name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
        if (!name.empty() && text::is_valid_utf8(name) && !control) {
            members.push_back({parts[i], parts[i + 1]});
        }
    }
    return write_zip(members);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base = fuzz::make_scratch("restore");
    scratch = base / "scratch";
    setenv("APPDATA", (scratch / "app").c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    reset();
    const std::string bytes = archive_bytes(fuzz::as_text(data, size));
    put(archive(), bytes);
    std::optional<std::vector<ZipMember>> members;
    try {
        members = read_zip(bytes);
    } catch (const ZipError&) {
    }

    Settings cfg = default_config();
    cfg["serato_subcrates"] = subcrates().string();
    cfg["snapshots_dir"] = (scratch / "builds").string();
    AppState state = default_state();
    state["manifest"] = {"A.crate"};
    state["snapshots"] = {{{"build", 1}, {"stamp", "2024-01-01 00:00:00"}, {"path", archive()}}};

    bool restored = false;
    try {
        restore_snapshot(cfg, state, "1");
        restored = true;
    } catch (const SnapshotError&) {
    }

    FUZZ_CHECK(names_in(base) == std::set<std::string>{"scratch"});
    for (const auto& name : names_in(scratch)) {
        FUZZ_CHECK(name == "Subcrates" || name == "builds" || name == "archive.zip" ||
                   name == "app");
    }
    FUZZ_CHECK(slurp(subcrates() / "Sub" / "keep.crate") == "nested");
    if (!restored) {
        FUZZ_CHECK(files_in(subcrates()) == before());
        return 0;
    }
    // Only a sound archive is ever restored, and then exactly its files (the last of members
    // that become one file wins).
    FUZZ_CHECK(members.has_value());
    Files expected;
    for (const auto& m : *members) {
        if (const auto name = file_for(m.name)) {
            expected[*name] = m.data;
        }
    }
    FUZZ_CHECK(files_in(subcrates()) == expected);
    return 0;
}
