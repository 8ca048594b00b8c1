#pragma once
// Serato's crate file: tagged records (4-byte tag, 4-byte big-endian length, payload), text in
// UTF-16 big-endian. The writer always produces the same version and columns; the reader is
// tolerant of damage and extracts only the track paths.
#include "base/ordered_map.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tolvane {

inline constexpr std::string_view CRATE_VERSION = "1.0/Serato ScratchLive Crate";

struct CrateColumn {
    std::string name;
    std::string width;
};
extern const std::vector<CrateColumn> DEFAULT_COLUMNS;

inline constexpr std::array<std::string_view, 11> AUDIO_EXTENSIONS = {
    ".aac", ".aif", ".m4a", ".mp3", ".mp4", ".ogg", ".wav", ".wma", ".aiff", ".alac", ".flac"};
inline constexpr std::array<std::string_view, 10> IGNORE_FOLDER_NAMES = {
    "new folder", "desktop.ini", "$recycle.bin", "recording temp", "system volume information",
    ".",          "tmp",         "temp",         "_serato_",       "_serato_backup"};

// Text stored in a crate that is not strict UTF-16BE (odd length, unpaired surrogate).
class TextDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Byte strings are std::string; text is UTF-8.
std::string encode_text(std::string_view utf8);
std::string decode_text(std::string_view utf16be);

std::string make_record(std::string_view tag, std::string_view payload);
std::string make_text(std::string_view tag, std::string_view text);

struct CrateRecord {
    std::string tag;
    std::string_view payload; // a view into the parsed buffer
};
// One level of records; never reads past the buffer, whatever it holds.
std::vector<CrateRecord> parse_records(std::string_view bytes);

// The whole crate file; no columns means DEFAULT_COLUMNS.
std::string build_crate(const std::vector<std::string>& paths,
                        const std::vector<CrateColumn>& columns = {});
// The canonical bytes every comparison of crates uses.
std::string build_crate_bytes(const std::vector<std::string>& paths);

// True when the two path lists give equal canonical bytes: the comparison every "is this crate
// unchanged" question uses. Cheaper than building both.
bool same_crate_content(const std::vector<std::string>& a, const std::vector<std::string>& b);

// Track paths in file order; throws TextDecodeError when any path is not valid text.
std::vector<std::string> read_crate_paths_from_bytes(std::string_view bytes);
// Also throws std::system_error when the file cannot be read.
std::vector<std::string> read_crate_paths(const std::string& path);

bool is_audio_file(std::string_view name);
bool is_ignored_folder(std::string_view name);

std::string crate_file_name(std::string_view crate_name);
// True for a name that ends in ".crate", letter case ignored (a file Serato would read).
bool is_crate_file_name(std::string_view name);

// A nested crate's names from the top crate down, and back: "House%%Deep" <-> {House, Deep}.
std::vector<std::string> split_crate_name(const std::string& crate_name);
std::string join_crate_name(const std::vector<std::string>& parts);
// A folder's name as one level of a crate name. Serato reads "%%" as the step down to a
// sub-crate, so a name holding it would show a level that is not there: a run of "%" becomes
// one, and a "%" at either end, which would run into the step, becomes a full-width "\uFF05".
// Any other name comes back as it is.
std::string crate_level_name(std::string_view folder_name);

// A crate file's size and modification time when it was read.
struct CrateStamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified;
    bool operator==(const CrateStamp&) const = default;
};

// Every *.crate entry of a Subcrates folder (listing order, names as on disk) with its track
// paths. `ignores_case`: the folder finds a file under any letter case of its name (Windows
// folders do), so there a crate whose name changed only in case is still the same file.
struct ExistingCrates : OrderedMap<std::string, std::vector<std::string>> {
    using OrderedMap::OrderedMap;
    bool ignores_case = false;
    // Entries that are not crate files (a folder, a FIFO, a socket, a device, a link to none of
    // a file): never read, written or deleted. Name -> what it is ("a FIFO").
    std::map<std::string, std::string> not_files;
    bool is_file(const std::string& name) const { return not_files.count(name) == 0; }
    // A read with stamps: the stamp of every crate file read, and when the read began.
    std::map<std::string, CrateStamp> stamps;
    std::optional<std::filesystem::file_time_type> read_at;
    // A read again: the folder holds the same crate files as at the earlier read, none of them
    // changed since.
    bool as_before = false;
};
// An unreadable or damaged crate counts as empty, and so does an entry that is not a file, which
// is never opened (a FIFO would wait for a writer for ever) and is logged. A missing folder gives
// an empty map. `stamped` notes each crate file's stamp. `earlier`, a read with stamps, gives
// (moved out of it) the tracks of each crate file whose stamp has not changed since and that was
// last written well before that read (a write within the file system's time resolution of it
// could leave the stamp as it was): those are not read again.
ExistingCrates existing_crates(const std::string& subcrates_dir, bool stamped = false,
                               ExistingCrates* earlier = nullptr);

// Crate file names looked up the way their folder looks them up: exactly, or, in a folder that
// ignores letter case, in any case.
class CrateFileNames {
public:
    explicit CrateFileNames(bool ignores_case) : ignores_case_(ignores_case) {}
    void add(const std::string& name);
    // The added name that names the same file as `name` (`name` itself when it was added), or
    // nothing.
    const std::string* find(const std::string& name) const;

private:
    bool ignores_case_;
    std::unordered_set<std::string> exact_;
    std::unordered_map<std::string, std::string> folded_; // lower-cased -> the first name added
};
// The names of the crates held in the folder.
CrateFileNames stored_names(const ExistingCrates& existing);

// Renames a crate file of `folder` to a name that differs from it only in letter case, through a
// temporary name: some systems take a direct rename to another case of the same name as done
// without changing it. Throws std::system_error; on failure the old name stays.
void rename_crate_file_case(const std::string& folder, const std::string& from,
                            const std::string& to);

} // namespace tolvane
