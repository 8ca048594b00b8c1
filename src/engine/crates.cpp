/*
 * Reads and writes crate files and judges which file and folder names count. Writing turns a path
 * list into UTF-16 text inside records nested in records; reading walks the same nesting back and
 * decodes each path. A record cut short by the end of the buffer is taken as far as it goes, while
 * odd-length or badly paired text throws. existing_crates applies this to a whole folder: it lists
 * the entries, reuses what an earlier stamped read still covers, reads the rest on threads and
 * merges the results on the calling thread. The letter-case rule it finds there then steers the
 * lookups in CrateFileNames.
 */
#include "engine/crates.h"

#include "appdata/logging.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/work_pool.h"
#include "platform/directory.h"
#include "platform/files.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

namespace tolvane {

namespace fs = std::filesystem;

// Used by build_crate when the caller passes no columns. Widths are text because they are stored
// as text records; a change of name, width or order changes the bytes of each crate built that
// way.
const std::vector<CrateColumn> DEFAULT_COLUMNS = {
    {"song", "250"},  {"artist", "250"}, {"bpm", "30"},      {"key", "30"},
    {"album", "250"}, {"length", "250"}, {"comment", "250"},
};

namespace {

// Appends one UTF-16 unit, high byte first. The unit must fit in 16 bits, since anything above is
// masked off; encode_text splits larger code points before it calls this.
void put_unit(std::string& out, unsigned unit) {
    out.push_back(static_cast<char>((unit >> 8) & 0xFF));
    out.push_back(static_cast<char>(unit & 0xFF));
}

void put_u32(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>((v >> 24) & 0xFF));
    out.push_back(static_cast<char>((v >> 16) & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
    out.push_back(static_cast<char>(v & 0xFF));
}

// Needs four readable bytes from `at`; both record loops check for a full 8-byte header first.
// Each byte goes through unsigned char because a plain char may be signed, and 0x80 or more would
// then spread its sign over the higher bits.
std::uint32_t get_u32(std::string_view b, std::size_t at) {
    return (std::uint32_t(static_cast<unsigned char>(b[at])) << 24) |
           (std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 8) |
           std::uint32_t(static_cast<unsigned char>(b[at + 3]));
}

} // namespace

// Never fails: input that is not valid UTF-8 is replaced rather than refused, so different broken
// strings can give the same bytes. same_crate_content has to allow for that.
std::string encode_text(std::string_view utf8) {
    std::string out;
    // Enough for valid text: sequences of one, two or three bytes become one 2-byte unit, and a
    // four-byte sequence becomes two units.
    out.reserve(utf8.size() * 2);
    for (std::size_t pos = 0; pos < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[pos]);
        // ASCII needs no decoding, only a zero high byte: "a" becomes 00 61.
        if (c < 0x80) {
            out.push_back('\0');
            out.push_back(static_cast<char>(c));
            ++pos;
            continue;
        }
        // Takes `pos` by reference and moves it past what it read, which is why the loop header
        // has no increment. A negative result marks invalid input.
        std::int32_t cp = text::next_code_point(utf8, pos);
        if (cp < 0) {
            cp = 0xFFFD;
        }
        if (cp >= 0x10000) {
            // Splits a code point above U+FFFF into a surrogate pair, ten bits in each half. For
            // U+1F3B5, v is 0xF3B5; its upper bits 0x3C give D83C and its lower bits 0x3B5 give
            // DFB5.
            const std::int32_t v = cp - 0x10000;
            put_unit(out, 0xD800 + (v >> 10));
            put_unit(out, 0xDC00 + (v & 0x3FF));
        } else {
            put_unit(out, static_cast<unsigned>(cp));
        }
    }
    return out;
}

// The strict counterpart of encode_text: it throws on anything that is not well-formed and returns
// no partial text. An empty input gives an empty string.
std::string decode_text(std::string_view b) {
    if (b.size() % 2 != 0) {
        throw TextDecodeError("odd number of bytes in UTF-16 text");
    }
    std::string out;
    out.reserve(b.size() / 2);
    auto unit = [&](std::size_t i) {
        return (unsigned(static_cast<unsigned char>(b[i])) << 8) |
               unsigned(static_cast<unsigned char>(b[i + 1]));
    };
    for (std::size_t i = 0; i < b.size(); i += 2) {
        const unsigned u = unit(i);
        if (u < 0x80) {
            out.push_back(static_cast<char>(u));
        } else if (u >= 0xD800 && u <= 0xDBFF) {
            // The size is even, so either a whole unit follows or none does; this test keeps
            // unit(i + 2) inside the buffer.
            if (i + 2 >= b.size()) {
                throw TextDecodeError("unpaired high surrogate in UTF-16 text");
            }
            const unsigned low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) {
                throw TextDecodeError("unpaired high surrogate in UTF-16 text");
            }
            // Reverses the split made in encode_text: D83C DFB5 gives 0x10000 + (0x3C << 10) +
            // 0x3B5 = 0x1F3B5.
            text::append_utf8(
                out, static_cast<std::int32_t>(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00)));
            // Skips the low half just used. Together with the loop's own step this moves four
            // bytes; without it the low half would be read next and rejected as unpaired.
            i += 2;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            throw TextDecodeError("unpaired low surrogate in UTF-16 text");
        } else {
            text::append_utf8(out, static_cast<std::int32_t>(u));
        }
    }
    return out;
}

// The tag always fills four bytes, cut if longer and padded with spaces if shorter. The length
// counts the payload alone, not the 8-byte header: make_text("ptrk", "ab") gives "ptrk", 00 00 00
// 04, 00 61 00 62, twelve bytes in all.
std::string make_record(std::string_view tag, std::string_view payload) {
    std::string out;
    out.reserve(8 + payload.size());
    out.append(tag.substr(0, 4));
    out.append(4 - std::min<std::size_t>(4, tag.size()), ' ');
    put_u32(out, static_cast<std::uint32_t>(payload.size()));
    out.append(payload);
    return out;
}

std::string make_text(std::string_view tag, std::string_view text) {
    return make_record(tag, encode_text(text));
}

// The payloads are views, so `bytes` must outlive the result. Only one level is split; to go
// deeper, pass a payload back in.
std::vector<CrateRecord> parse_records(std::string_view bytes) {
    std::vector<CrateRecord> out;
    std::size_t at = 0;
    // `at` never passes the end, because the loop goes on only when the declared length is smaller
    // than what is left, so the subtraction cannot wrap. A tail of fewer than 8 bytes is dropped.
    while (bytes.size() - at >= 8) {
        std::string tag;
        for (std::size_t i = 0; i < 4; ++i) {
            const unsigned char c = static_cast<unsigned char>(bytes[at + i]);
            if (c < 0x80) {
                tag.push_back(static_cast<char>(c));
            } else {
                tag += "\xEF\xBF\xBD"; // never equals a known tag
            }
        }
        const std::uint64_t length = get_u32(bytes, at + 4);
        const std::size_t start = at + 8;
        const std::size_t available = bytes.size() - start;
        // A record that claims more than is left keeps what there is: with 100 declared and 5
        // bytes remaining, the payload is those 5 bytes and the loop ends below.
        const std::size_t taken = length < available ? static_cast<std::size_t>(length) : available;
        out.push_back({std::move(tag), bytes.substr(start, taken)});
        if (length >= available) {
            break; // the declared length runs to or past the end
        }
        at = start + static_cast<std::size_t>(length);
    }
    return out;
}

// Writes the version, then the columns, then one "otrk" record per path in list order, each
// wrapping a "ptrk" text. Duplicate paths are kept, and an empty list still gives a crate with
// version and columns.
std::string build_crate(const std::vector<std::string>& paths,
                        const std::vector<CrateColumn>& columns) {
    const auto& cols = columns.empty() ? DEFAULT_COLUMNS : columns;
    std::string out = make_text("vrsn", CRATE_VERSION);
    for (const auto& col : cols) {
        out += make_record("ovct", make_text("tvcn", col.name) + make_text("tvcw", col.width));
    }
    for (const auto& p : paths) {
        out += make_record("otrk", make_text("ptrk", p));
    }
    return out;
}

// Always uses the default columns, so two results differ only through their paths.
std::string build_crate_bytes(const std::vector<std::string>& paths) {
    return build_crate(paths);
}

bool same_crate_content(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // Valid text encodes one way only, so equal path lists are exactly equal canonical bytes;
    // lists that differ only in text that is not valid are compared through the bytes.
    if (a == b) {
        return true;
    }
    // Each path adds exactly one "otrk" record, so lists of different length cannot give equal
    // bytes.
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Two different valid strings have different encodings, which settles the answer without
        // building anything. If either is invalid, replacement by U+FFFD may still make them
        // equal, so the pair is left to the byte comparison at the end.
        if (a[i] != b[i] && text::is_valid_utf8(a[i]) && text::is_valid_utf8(b[i])) {
            return false;
        }
    }
    return build_crate_bytes(a) == build_crate_bytes(b);
}

namespace {

// The payloads of one level's records tagged `tag` (ASCII), read as parse_records reads them,
// without a list of every record: every sync reads every crate.
template <typename Visit>
void for_each_payload(std::string_view bytes, std::string_view tag, Visit visit) {
    std::size_t at = 0;
    while (bytes.size() - at >= 8) {
        const std::uint64_t length = get_u32(bytes, at + 4);
        const std::size_t start = at + 8;
        const std::size_t available = bytes.size() - start;
        const std::size_t taken = length < available ? static_cast<std::size_t>(length) : available;
        // Compares the raw bytes, so `tag` must be exactly four characters long; a shorter one
        // would match nothing.
        if (bytes.compare(at, 4, tag) == 0) {
            visit(bytes.substr(start, taken));
        }
        if (length >= available) {
            break;
        }
        at = start + static_cast<std::size_t>(length);
    }
}

} // namespace

// Descends two levels, "otrk" and then "ptrk" inside it; other tags are passed over. A track
// record without a "ptrk" adds no path. One undecodable path throws and loses the whole list,
// which existing_crates turns into an empty crate.
std::vector<std::string> read_crate_paths_from_bytes(std::string_view bytes) {
    std::vector<std::string> out;
    for_each_payload(bytes, "otrk", [&out](std::string_view track) {
        for_each_payload(track, "ptrk",
                         [&out](std::string_view path) { out.push_back(decode_text(path)); });
    });
    return out;
}

std::vector<std::string> read_crate_paths(const std::string& path) {
    return read_crate_paths_from_bytes(platform::read_file(paths::to_fs(path)));
}

// Only the name is examined, never the file's content. Letter case does not matter: "a/Song.MP3"
// counts.
bool is_audio_file(std::string_view name) {
    // The final component; leading dots do not start an extension (".mp3" has none).
    const auto slash = name.find_last_of(paths::native.windows() ? "/\\" : "/");
    if (slash != std::string_view::npos) {
        name.remove_prefix(slash + 1);
    }
    std::size_t first = 0;
    while (first < name.size() && name[first] == '.') {
        ++first;
    }
    const auto dot = name.rfind('.');
    // `first` is the index after the leading dots, so a last dot before it belongs to them. For
    // ".mp3" first is 1 and dot is 0, hence no extension; for ".a.mp3" dot is 2 and the extension
    // is found.
    if (dot == std::string_view::npos || dot < first) {
        return false;
    }
    const std::string ext = text::lower(name.substr(dot));
    for (auto e : AUDIO_EXTENSIONS) {
        if (ext == e) {
            return true;
        }
    }
    return false;
}

// The underscore rule looks at the name as given, before trimming. The list is compared with the
// trimmed, lower-cased name, so " Temp " is ignored too; entries added to that list must be in
// lower case.
bool is_ignored_folder(std::string_view name) {
    if (!name.empty() && name[0] == '_') {
        return true;
    }
    const std::string key = text::lower(text::trim(name));
    for (auto ignored : IGNORE_FOLDER_NAMES) {
        if (key == ignored) {
            return true;
        }
    }
    return false;
}

std::string crate_file_name(std::string_view crate_name) {
    return std::string(crate_name) + ".crate";
}

bool is_crate_file_name(std::string_view name) {
    const std::string lowered = text::lower(name);
    // The size test comes first because size() - 6 would wrap on a shorter name. A bare ".crate"
    // passes.
    return lowered.size() >= 6 && lowered.compare(lowered.size() - 6, 6, ".crate") == 0;
}

// Always returns at least one part; a name without "%%" comes back whole. Separators are taken
// from the left, so "A%%%B" gives "A" and "%B", the kind of misreading crate_level_name prevents.
std::vector<std::string> split_crate_name(const std::string& crate_name) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    for (;;) {
        const auto at = crate_name.find("%%", pos);
        if (at == std::string::npos) {
            parts.push_back(crate_name.substr(pos));
            return parts;
        }
        parts.push_back(crate_name.substr(pos, at - pos));
        pos = at + 2;
    }
}

std::string join_crate_name(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) {
            out += "%%";
        }
        out += p;
    }
    return out;
}

std::string crate_level_name(std::string_view folder_name) {
    static constexpr std::string_view wide_percent = "\xEF\xBC\x85"; // U+FF05 in UTF-8
    std::string out;
    out.reserve(folder_name.size());
    for (std::size_t i = 0; i < folder_name.size(); ++i) {
        if (folder_name[i] != '%') {
            out += folder_name[i];
            continue;
        }
        std::size_t end = i;
        while (end < folder_name.size() && folder_name[end] == '%') {
            ++end;
        }
        // An edge "%" would touch the "%%" that join_crate_name puts between levels: "100%" over
        // "Deep" would join to "100%%%Deep" and split into "100" and "%Deep". Inside a name one
        // "%" is harmless, so "50%%off" becomes "50%off" while "100%" gets the full-width sign.
        const bool at_edge = i == 0 || end == folder_name.size();
        out += at_edge ? wide_percent : std::string_view("%");
        // Steps to the last "%" of the run, and the loop's increment then moves past it.
        i = end - 1;
    }
    return out;
}

namespace {

// Asks the folder itself, through one of its crate files: does the name in other letters find
// the same file? A folder without crate files has nothing to match either way.
bool folder_ignores_case(const std::string& dir, const ExistingCrates& crates) {
    if (crates.empty()) {
        return false;
    }
    const std::string& name = crates.begin()->first;
    std::string other = name; // the ".crate" ending always gives letters to change
    for (char& c : other) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    std::error_code ec;
    // In a folder that respects case the changed name normally finds nothing, which sets `ec` and
    // gives false. If both spellings exist as separate files, equivalent() tells them apart and
    // the answer is false as well.
    return fs::equivalent(paths::to_fs(dir, name), paths::to_fs(dir, other), ec) && !ec;
}

// What an entry that the listing did not call a regular file is, when it is not a file to read:
// a link is followed to what it names.
std::optional<std::string> not_a_file(const fs::path& path, platform::EntryType listed) {
    // The error code keeps these calls from throwing; a status that cannot be determined falls
    // through to the default case. An empty result means the caller should go on and read the
    // entry.
    std::error_code ec;
    const fs::file_status status = listed == platform::EntryType::symlink
                                       ? fs::status(path, ec)
                                       : fs::symlink_status(path, ec);
    switch (status.type()) {
    case fs::file_type::regular:
        return std::nullopt;
    case fs::file_type::directory:
        return "a folder";
    case fs::file_type::fifo:
        return "a FIFO";
    case fs::file_type::socket:
        return "a socket";
    case fs::file_type::block:
    case fs::file_type::character:
        return "a device";
    case fs::file_type::not_found:
        // Gone since the listing: nothing to read, and reading finds that out.
        return listed == platform::EntryType::symlink
                   ? std::optional<std::string>("a link to nothing")
                   : std::nullopt;
    default:
        return "not a regular file";
    }
}

// Gives nothing if either value cannot be read, so a half-filled stamp is never compared or
// stored.
std::optional<CrateStamp> stamp_of(const fs::path& file) {
    std::error_code ec;
    CrateStamp stamp;
    stamp.size = fs::file_size(file, ec);
    if (ec) {
        return std::nullopt;
    }
    stamp.modified = fs::last_write_time(file, ec);
    if (ec) {
        return std::nullopt;
    }
    return stamp;
}

// Coarser than any file system's time stamps (FAT keeps two seconds).
constexpr auto STAMP_RESOLUTION = std::chrono::seconds(3);

// The tracks an earlier read gave `name`, taken from it, when the file is as it was then.
std::optional<std::vector<std::string>>
tracks_as_read(ExistingCrates& earlier, const std::string& name, const fs::path& file) {
    // The cheap tests run first and the disk is asked last. A file modified within three seconds
    // of the earlier read is read again: with that read at 12:00:10, a change at 12:00:08 is too
    // recent, one at 12:00:06 is old enough. A stamp that cannot be taken compares unequal, so
    // that file is read again too.
    const auto known = earlier.stamps.find(name);
    auto* tracks = earlier.find(name);
    if (known == earlier.stamps.end() || tracks == nullptr || !earlier.read_at ||
        known->second.modified + STAMP_RESOLUTION >= *earlier.read_at ||
        stamp_of(file) != known->second) {
        return std::nullopt;
    }
    // The stamp goes together with the tracks, so the emptied list cannot be handed out a second
    // time. The name itself stays in `earlier`, whose size existing_crates still compares
    // afterwards.
    earlier.stamps.erase(known);
    return std::move(*tracks);
}

} // namespace

ExistingCrates existing_crates(const std::string& subcrates_dir, bool stamped,
                               ExistingCrates* earlier) {
    ExistingCrates out;
    const fs::path dir = paths::to_fs(subcrates_dir);
    std::error_code ec;
    if (stamped) {
        // Taken before the folder is listed, so a change made during this read carries a later
        // time and tracks_as_read will not rely on the old stamp.
        out.read_at = fs::file_time_type::clock::now();
    }
    if (subcrates_dir.empty() || !fs::is_directory(dir, ec)) {
        // No folder now counts as unchanged only if the earlier read held no crates either.
        out.as_before = earlier != nullptr && earlier->empty();
        return out;
    }
    std::size_t reused = 0;
    // In the listing's order: each crate file's tracks. The files that must be read are read on
    // a few threads; the warnings stay on this one, in order.
    struct Slot {
        std::string name;
        std::vector<std::string> tracks;
        bool stamp_wanted = false;
        std::optional<CrateStamp> stamp; // of a file read with stamps, taken before reading it
    };
    std::vector<Slot> slots;
    std::vector<Slot*> to_read;
    // A folder that exists but cannot be listed is the caller's failure. A name that is not text
    // (listed empty) cannot be one of ours.
    auto listing = platform::list_directory_entries(subcrates_dir);
    // `to_read` keeps pointers into `slots`, so the vector must not reallocate while it is filled.
    // The listing's size is an upper bound on the slots added.
    slots.reserve(listing.size());
    for (auto& entry : listing) {
        if (!is_crate_file_name(entry.name)) {
            continue;
        }
        Slot& slot = slots.emplace_back();
        slot.name = std::move(entry.name);
        const std::string& name = slot.name;
        if (entry.type != platform::EntryType::regular_file) {
            if (auto what = not_a_file(paths::to_fs(subcrates_dir, name), entry.type)) {
                logging::get("tolvane").warn("{} in {} is {}, not a crate file; left alone", name,
                                             subcrates_dir, *what);
                // The slot stays in the list, so the name still appears in the result, with no
                // tracks; is_file() tells it from a crate that is really empty.
                out.not_files.emplace(name, *what);
                continue;
            }
        }
        if (earlier != nullptr && entry.type == platform::EntryType::regular_file) {
            if (auto as_read = tracks_as_read(*earlier, name, paths::to_fs(subcrates_dir, name))) {
                slot.tracks = std::move(*as_read);
                ++reused;
                continue;
            }
        }
        // Only entries listed as regular files are stamped or reused. A link to a crate file is
        // read afresh each time.
        slot.stamp_wanted = stamped && entry.type == platform::EntryType::regular_file;
        to_read.push_back(&slot);
    }
    // Each call writes only to its own slot, so the threads need no lock; the shared result is
    // filled after they are done.
    for_each_on_threads(to_read.size(), [&](std::size_t at) {
        Slot& slot = *to_read[at];
        const fs::path file = paths::to_fs(subcrates_dir, slot.name);
        // Stamped before it is read: a write while it is read leaves a newer stamp.
        const auto stamp = slot.stamp_wanted ? stamp_of(file) : std::nullopt;
        try {
            slot.tracks = read_crate_paths_from_bytes(platform::read_file(file));
            // Set only once the read has succeeded. A file that fails to read or decode keeps an
            // empty track list and no stamp, so a later read tries it again instead of reusing the
            // empty result.
            slot.stamp = stamp;
        } catch (const std::system_error&) {
        } catch (const TextDecodeError&) {
        }
    });
    for (auto& slot : slots) {
        if (slot.stamp) {
            out.stamps.emplace(slot.name, *slot.stamp);
        }
        // Comes after the stamp is stored, because this moves the name out of the slot.
        out.insert_or_assign(std::move(slot.name), std::move(slot.tracks));
    }
    // Must follow the merge, since it tests the folder through the first crate held in `out`.
    out.ignores_case = folder_ignores_case(subcrates_dir, out);
    // Both counts must match: reused == out.size() rules out new or changed files, and reused ==
    // earlier->size() rules out removed ones. With ten crates before and nine now, all nine
    // reused, the second test fails. Links and entries that are not files count in out.size() but
    // are never reused, so one of them makes this false.
    out.as_before = earlier != nullptr && reused == out.size() && reused == earlier->size() &&
                    earlier->not_files.empty() && out.ignores_case == earlier->ignores_case;
    return out;
}

void CrateFileNames::add(const std::string& name) {
    exact_.insert(name);
    if (ignores_case_) {
        // emplace keeps an existing entry, so of several names that differ only in case the first
        // one added answers the folded lookup.
        folded_.emplace(text::lower(name), name);
    }
}

// The exact spelling wins over a folded match. The pointer refers to a string held by this object
// and stays valid while the object lives, even if more names are added.
const std::string* CrateFileNames::find(const std::string& name) const {
    if (const auto it = exact_.find(name); it != exact_.end()) {
        return &*it;
    }
    if (ignores_case_) {
        if (const auto it = folded_.find(text::lower(name)); it != folded_.end()) {
            return &it->second;
        }
    }
    return nullptr;
}

CrateFileNames stored_names(const ExistingCrates& existing) {
    CrateFileNames names(existing.ignores_case);
    for (const auto& [name, tracks] : existing) {
        names.add(name);
    }
    return names;
}

void rename_crate_file_case(const std::string& folder, const std::string& from,
                            const std::string& to) {
    const fs::path old_path = paths::to_fs(folder, from);
    const fs::path between = paths::to_fs(folder, "tolvane-case-rename.tmp");
    platform::rename_path(old_path, between);
    std::error_code ec;
    // Uses the error code form so that a failure can be answered by moving the file back before
    // throwing.
    platform::rename_path(between, paths::to_fs(folder, to), ec);
    if (ec) {
        // The error of moving back is kept apart from `ec`, which holds the reason that is
        // reported.
        std::error_code ignored;
        platform::rename_path(between, old_path, ignored);
        throw std::system_error(ec, "cannot rename " + from + " to " + to);
    }
}

} // namespace tolvane
