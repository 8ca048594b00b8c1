#include "engine/duplicates.h"

#include "appdata/library_lock.h"
#include "appdata/logging.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/work_pool.h"
#include "engine/crates.h"
#include "engine/journal.h"
#include "engine/snapshots.h"
#include "engine/sync/crate_log.h"
#include "engine/sync/plan.h"
#include "platform/directory.h"
#include "platform/files.h"
#include "platform/sha1.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace tolvane {

namespace fs = std::filesystem;

namespace {

logging::Logger& duplicates_log() {
    return logging::get("tolvane.duplicates");
}

std::string last_component(const std::string& stored) {
    const auto cut = stored.find_last_of("/\\");
    return cut == std::string::npos ? stored : stored.substr(cut + 1);
}

std::vector<std::int32_t> code_points(std::string_view s) {
    std::vector<std::int32_t> out;
    for (std::size_t pos = 0; pos < s.size();) {
        const std::size_t start = pos;
        std::int32_t cp = text::next_code_point(s, pos);
        if (cp < 0) {
            cp = 0xDC00 + static_cast<unsigned char>(s[start]); // keep a stray byte distinct
        }
        out.push_back(cp);
    }
    return out;
}

std::string to_utf8(const std::vector<std::int32_t>& cps, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        text::append_utf8(out, cps[i]);
    }
    return out;
}

bool is_marker_char(std::int32_t c) {
    return text::is_space(c) || c == '_' || c == '.' || c == '(' || c == ')' || c == '-';
}

bool is_separator_run_char(std::int32_t c) {
    return text::is_space(c) || c == '_' || c == '.' || c == '-';
}

// The disjoint-set forest: path halving, and the root of a becomes the parent of the root of b.
class Forest {
public:
    explicit Forest(std::size_t n) : parent_(n) {
        for (std::size_t i = 0; i < n; ++i) {
            parent_[i] = i;
        }
    }
    std::size_t find(std::size_t x) {
        while (parent_[x] != x) {
            parent_[x] = parent_[parent_[x]];
            x = parent_[x];
        }
        return x;
    }
    void join(std::size_t a, std::size_t b) {
        const std::size_t ra = find(a), rb = find(b);
        if (ra != rb) {
            parent_[rb] = ra;
        }
    }

private:
    std::vector<std::size_t> parent_;
};

// References bucketed by key, buckets in the order their keys first occur; only the buckets of
// two or more references are answered. `key_of(i)` gives reference i's key, or nothing.
template <typename Key, typename Hash = std::hash<Key>, typename KeyOf>
std::vector<std::vector<std::size_t>> buckets_by(std::size_t n, KeyOf key_of) {
    constexpr std::uint32_t none = UINT32_MAX;
    std::vector<std::uint32_t> bucket(n, none);
    std::vector<std::uint32_t> count;
    {
        std::unordered_map<Key, std::uint32_t, Hash> bucket_of;
        bucket_of.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::optional<Key> key = key_of(i);
            if (!key) {
                continue;
            }
            const auto [it, fresh] =
                bucket_of.emplace(*key, static_cast<std::uint32_t>(count.size()));
            if (fresh) {
                count.push_back(0);
            }
            bucket[i] = it->second;
            ++count[it->second];
        }
    }
    std::vector<std::uint32_t> slot(count.size(), none);
    std::vector<std::vector<std::size_t>> buckets;
    for (std::size_t b = 0; b < count.size(); ++b) {
        if (count[b] > 1) {
            slot[b] = static_cast<std::uint32_t>(buckets.size());
            buckets.emplace_back().reserve(count[b]);
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (bucket[i] != none && slot[bucket[i]] != none) {
            buckets[slot[bucket[i]]].push_back(i);
        }
    }
    return buckets;
}

// A file name with a size, as the "filename_size" key.
struct NameSize {
    std::string_view name;
    std::uint64_t size;
    bool operator==(const NameSize&) const = default;
};
struct NameSizeHash {
    std::size_t operator()(const NameSize& k) const {
        return std::hash<std::string_view>{}(k.name) ^ (std::hash<std::uint64_t>{}(k.size) * 31);
    }
};

struct Matcher {
    std::string name;
    std::vector<std::vector<std::size_t>> buckets; // only those with two or more members
};

constexpr std::size_t BLOCK = 65536;

// The first block of a file (up to BLOCK bytes), and whether that is the whole file; nothing when
// it cannot be opened or read.
struct FirstBlock {
    std::string digest; // of the block
    bool whole = false;
};
std::optional<FirstBlock> first_block(const std::string& path) {
    std::ifstream in(paths::to_fs(path), std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::vector<char> block(BLOCK);
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    if (in.bad()) {
        return std::nullopt;
    }
    const auto got = static_cast<std::size_t>(in.gcount());
    FirstBlock out;
    out.whole = got < BLOCK || in.peek() == std::ifstream::traits_type::eof();
    if (in.bad()) {
        return std::nullopt;
    }
    platform::Sha1 sha;
    sha.update(block.data(), got);
    out.digest = sha.hex_digest();
    return out;
}

std::optional<std::uint64_t> size_of(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(paths::to_fs(path), ec);
    return ec ? std::nullopt : std::optional<std::uint64_t>(size);
}

// The size of the file at each path. A folder that holds several of the files is listed once,
// which gives their sizes without looking each path up from the top (and, on Windows, without
// asking each file at all); a file the listing does not show as a regular file under exactly
// its name (another letter case, a link) is asked about on its own.
std::vector<std::optional<std::uint64_t>>
file_sizes(const std::vector<std::optional<std::string>>& paths) {
    std::vector<std::optional<std::uint64_t>> sizes(paths.size());
    const std::string_view separators = paths::native.windows() ? "/\\" : "/";
    struct InFolder {
        std::vector<std::size_t> refs;
        std::unordered_set<std::string_view> names;
    };
    std::unordered_map<std::string_view, InFolder> by_folder;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!paths[i]) {
            continue;
        }
        const std::string_view path = *paths[i];
        const auto cut = path.find_last_of(separators);
        if (cut == std::string_view::npos || cut + 1 == path.size()) {
            sizes[i] = size_of(*paths[i]);
            continue;
        }
        // A file at the top of a drive keeps its folder's separator ("/", "E:\\").
        const bool top = cut == 0 || path[cut - 1] == ':';
        InFolder& folder = by_folder[path.substr(0, top ? cut + 1 : cut)];
        folder.refs.push_back(i);
        folder.names.insert(path.substr(cut + 1));
    }
    // Each folder on its own, on a few threads: each writes the sizes of its own references only.
    std::vector<const std::pair<const std::string_view, InFolder>*> folders;
    folders.reserve(by_folder.size());
    for (const auto& entry : by_folder) {
        folders.push_back(&entry);
    }
    for_each_on_threads(folders.size(), [&](std::size_t at) {
        const auto& [folder, in_folder] = *folders[at];
        std::optional<std::vector<platform::DirectoryEntry>> listed;
        if (in_folder.names.size() > 1) {
            const auto& wanted = in_folder.names; // a lambda may not name a structured binding
            listed =
                platform::list_directory(std::string(folder), [&wanted](std::string_view name) {
                    return wanted.count(name) > 0;
                });
        }
        // Views into `listed`, which outlives them.
        std::unordered_map<std::string_view, std::uint64_t> listed_size;
        if (listed) {
            for (const auto& entry : *listed) {
                if (entry.size) {
                    listed_size.emplace(entry.name, *entry.size);
                }
            }
        }
        for (const std::size_t i : in_folder.refs) {
            const std::string_view name =
                std::string_view(*paths[i]).substr(paths[i]->find_last_of(separators) + 1);
            const auto it = listed_size.find(name);
            sizes[i] = it != listed_size.end() ? std::optional<std::uint64_t>(it->second)
                                               : size_of(*paths[i]);
        }
    });
    return sizes;
}

// Files compared byte for byte with each other rather than hashed, when they share a size and a
// first block: each is read once per content met before it, so only a few.
constexpr std::size_t COMPARED_AT_MOST = 4;

// True when both files can be read and hold the same bytes; read side by side, so a difference
// ends the reading.
bool same_bytes(const std::string& a, const std::string& b) {
    std::ifstream in_a(paths::to_fs(a), std::ios::binary), in_b(paths::to_fs(b), std::ios::binary);
    if (!in_a || !in_b) {
        return false;
    }
    std::vector<char> chunk_a(BLOCK), chunk_b(BLOCK);
    for (;;) {
        in_a.read(chunk_a.data(), static_cast<std::streamsize>(BLOCK));
        in_b.read(chunk_b.data(), static_cast<std::streamsize>(BLOCK));
        if (in_a.bad() || in_b.bad() || in_a.gcount() != in_b.gcount() ||
            std::memcmp(chunk_a.data(), chunk_b.data(), static_cast<std::size_t>(in_a.gcount())) !=
                0) {
            return false;
        }
        if (!in_a || !in_b) {
            return in_a.eof() && in_b.eof();
        }
    }
}

// The "content" key of every reference: references whose files hold the same bytes share a key,
// as the digests of the whole files would. Only a distinct file that shares its size with
// another distinct file can share its content; such files are compared by their first block and
// read whole only when that matches too (byte for byte when they are few, otherwise by the
// digest). The references of one file share its key without reading it (it need only open). A
// file whose size is unknown takes no part.
std::vector<std::optional<std::string>>
content_keys(const std::vector<std::optional<std::uint64_t>>& sizes,
             const std::vector<std::optional<std::string>>& resolved) {
    const std::size_t n = sizes.size();
    struct File {
        const std::string* path;
        std::uint64_t size;
        std::size_t refs = 0;
        std::optional<std::string> key;
    };
    std::vector<File> files;
    std::unordered_map<std::string_view, std::size_t> file_of_path;
    std::vector<std::size_t> file_of(n, SIZE_MAX);
    for (std::size_t i = 0; i < n; ++i) {
        if (!resolved[i] || !sizes[i]) {
            continue;
        }
        auto [it, fresh] = file_of_path.emplace(*resolved[i], files.size());
        if (fresh) {
            files.push_back({&*resolved[i], *sizes[i]});
        }
        ++files[it->second].refs;
        file_of[i] = it->second;
    }
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> by_size;
    for (std::size_t f = 0; f < files.size(); ++f) {
        by_size[files[f].size].push_back(f);
    }
    for (const auto& [size, same_size] : by_size) {
        if (same_size.size() < 2) {
            File& file = files[same_size.front()];
            if (file.refs > 1 && std::ifstream(paths::to_fs(*file.path), std::ios::binary)) {
                file.key = "file:" + std::to_string(same_size.front());
            }
            continue;
        }
        std::unordered_map<std::string, std::vector<std::size_t>> by_block;
        for (const std::size_t f : same_size) {
            if (auto block = first_block(*files[f].path)) {
                if (block->whole) {
                    files[f].key = block->digest; // the digest of the whole file
                }
                by_block[block->digest].push_back(f);
            }
        }
        for (const auto& [block, same_start] : by_block) {
            if (same_start.size() == 1) {
                File& file = files[same_start.front()];
                // Read, and like no other file.
                file.key =
                    file.refs > 1
                        ? std::optional<std::string>("file:" + std::to_string(same_start.front()))
                        : std::nullopt;
                continue;
            }
            if (files[same_start.front()].key) {
                continue; // small files, whose first block was all of them
            }
            if (same_start.size() > COMPARED_AT_MOST) {
                for (const std::size_t f : same_start) {
                    files[f].key = content_digest(*files[f].path);
                }
                continue;
            }
            // A few files are compared byte for byte as they are read, which for a pair costs
            // one reading of each, where hashing would cost that and the hash on top.
            std::vector<std::size_t> kinds; // the first file of each content met so far
            for (const std::size_t f : same_start) {
                for (const std::size_t kind : kinds) {
                    if (same_bytes(*files[kind].path, *files[f].path)) {
                        files[f].key = files[kind].key;
                        break;
                    }
                }
                if (!files[f].key) {
                    files[f].key = "same:" + std::to_string(f);
                    kinds.push_back(f);
                }
            }
        }
    }
    std::vector<std::optional<std::string>> keys(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (file_of[i] != SIZE_MAX) {
            keys[i] = files[file_of[i]].key;
        }
    }
    return keys;
}

} // namespace

Resolver make_resolve(const std::string& music_root) {
    return [music_root](const std::string& stored) -> std::optional<std::string> {
        if (paths::native.is_absolute(stored)) {
            return stored;
        }
        if (music_root.empty()) {
            return std::nullopt;
        }
        std::string joined = music_root;
        std::size_t pos = 0;
        while (pos <= stored.size()) {
            // A backslash separates only on Windows; elsewhere it is part of a name.
            const auto cut = stored.find_first_of(paths::native.windows() ? "/\\" : "/", pos);
            const std::string part =
                stored.substr(pos, cut == std::string::npos ? std::string::npos : cut - pos);
            if (!part.empty()) {
                joined = paths::native.join(joined, part);
            }
            if (cut == std::string::npos) {
                break;
            }
            pos = cut + 1;
        }
        return paths::native.normalize(joined);
    };
}

namespace {

// Steps 2 to 5 of normalising, in place on the lower-cased stem: its code points, or its bytes
// when it is all ASCII (most names are, and they need no decoding).
template <typename Text>
void normalize_stem(Text& s) {
    // 2. Remove every "(digits)".
    Text out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] == '(') {
            std::size_t j = i + 1;
            while (j < s.size() && text::is_decimal_digit(s[j])) {
                ++j;
            }
            if (j > i + 1 && j < s.size() && s[j] == ')') {
                i = j + 1;
                continue;
            }
        }
        out.push_back(s[i++]);
    }
    s.swap(out);

    // 3. A copy marker at the very end: marker chars, "copy", marker chars, digits.
    std::size_t p = s.size();
    while (p > 0 && text::is_decimal_digit(s[p - 1])) {
        --p;
    }
    while (p > 0 && is_marker_char(s[p - 1])) {
        --p;
    }
    if (p >= 5 && s[p - 4] == 'c' && s[p - 3] == 'o' && s[p - 2] == 'p' && s[p - 1] == 'y') {
        std::size_t start = p - 4;
        while (start > 0 && is_marker_char(s[start - 1])) {
            --start;
        }
        if (start < p - 4) {
            s.resize(start);
        }
    }

    // 4. Remove runs of white space, "_", "." and "-".
    out.clear();
    for (auto c : s) {
        if (!is_separator_run_char(c)) {
            out.push_back(c);
        }
    }
    // 5. Remove the digits at the end.
    std::size_t end = out.size();
    while (end > 0 && text::is_decimal_digit(out[end - 1])) {
        --end;
    }
    out.resize(end);
    s.swap(out);
}

} // namespace

std::string normalize_name(const std::string& file_name) {
    // 1. Drop the extension (a leading dot does not start one) and lower-case the rest.
    std::size_t first = 0;
    while (first < file_name.size() && file_name[first] == '.') {
        ++first;
    }
    const auto dot = file_name.rfind('.');
    std::string s = text::lower(dot != std::string::npos && dot >= first
                                    ? std::string_view(file_name).substr(0, dot)
                                    : std::string_view(file_name));
    if (std::all_of(s.begin(), s.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        normalize_stem(s);
        return s;
    }
    std::vector<std::int32_t> cps = code_points(s);
    normalize_stem(cps);
    return to_utf8(cps, 0, cps.size());
}

std::optional<std::string> content_digest(const std::string& path) {
    std::ifstream in(paths::to_fs(path), std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    platform::Sha1 sha;
    std::vector<char> chunk(65536);
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (in.bad()) {
            return std::nullopt;
        }
        sha.update(chunk.data(), static_cast<std::size_t>(in.gcount()));
    }
    return sha.hex_digest();
}

std::vector<DuplicateGroup> scan(const std::vector<TrackRef>& refs, const Resolver* resolve,
                                 bool deep) {
    const std::size_t n = refs.size();

    std::vector<std::string> names(n), normalized(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string last = last_component(refs[i].path);
        names[i] = text::lower(last);
        normalized[i] = normalize_name(last);
    }
    std::vector<Matcher> matchers;
    auto record = [&](const std::string& name, std::vector<std::vector<std::size_t>> buckets) {
        if (!buckets.empty()) {
            matchers.push_back({name, std::move(buckets)});
        }
    };
    auto text_key = [](const std::vector<std::string>& keys) {
        return [&keys](std::size_t i) { return std::optional<std::string_view>(keys[i]); };
    };
    record("filename", buckets_by<std::string_view>(n, text_key(names)));

    // Sizes as the scan reads them; without a resolver a reference keeps the size it came with.
    std::vector<std::optional<std::uint64_t>> sizes(n);
    if (resolve != nullptr) {
        std::vector<std::optional<std::string>> resolved(n);
        for (std::size_t i = 0; i < n; ++i) {
            resolved[i] = (*resolve)(refs[i].path);
        }
        sizes = file_sizes(resolved);
        record("filename_size",
               buckets_by<NameSize, NameSizeHash>(n, [&](std::size_t i) -> std::optional<NameSize> {
                   if (!sizes[i]) {
                       return std::nullopt;
                   }
                   return NameSize{names[i], *sizes[i]};
               }));
        if (deep) {
            const auto keys = content_keys(sizes, resolved);
            record("content", buckets_by<std::string_view>(
                                  n, [&](std::size_t i) -> std::optional<std::string_view> {
                                      if (!keys[i]) {
                                          return std::nullopt;
                                      }
                                      return std::string_view(*keys[i]);
                                  }));
        }
    }
    record("normalized", buckets_by<std::string_view>(n, text_key(normalized)));

    // Joining a bucket's first member to each other member in order gives the same roots as
    // joining every pair of the bucket: the later pairs join members already in one set.
    Forest forest(n);
    for (const auto& m : matchers) {
        for (const auto& bucket : m.buckets) {
            for (std::size_t k = 1; k < bucket.size(); ++k) {
                forest.join(bucket.front(), bucket[k]);
            }
        }
    }
    std::vector<std::size_t> root_of(n);
    std::vector<std::uint32_t> members(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        root_of[i] = forest.find(i);
        ++members[root_of[i]];
    }
    std::vector<DuplicateGroup> groups;
    std::vector<std::size_t> group_of_root(n, SIZE_MAX);
    for (std::size_t root = 0; root < n; ++root) {
        if (members[root] > 1) {
            group_of_root[root] = groups.size();
            groups.emplace_back().tracks.reserve(members[root]);
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (const std::size_t g = group_of_root[root_of[i]]; g != SIZE_MAX) {
            groups[g].tracks.push_back(refs[i]);
            if (resolve != nullptr) {
                groups[g].tracks.back().size = sizes[i];
            }
        }
    }
    // A matcher belongs to a group when one of its buckets lies in it.
    for (const auto& m : matchers) {
        std::vector<bool> seen(groups.size(), false);
        for (const auto& bucket : m.buckets) {
            const std::size_t g = group_of_root[forest.find(bucket.front())];
            if (!seen[g]) {
                seen[g] = true;
                groups[g].matchers.push_back(m.name);
            }
        }
    }
    for (auto& g : groups) {
        std::sort(g.matchers.begin(), g.matchers.end());
    }
    return groups;
}

std::vector<DuplicateGroup> scan_subcrates(const std::string& subcrates, bool deep) {
    const Resolver resolve = make_resolve(serato_music_root(subcrates));
    std::vector<TrackRef> refs;
    for (const auto& [file, tracks] : existing_crates(subcrates)) {
        // Every listed name ends in ".crate", in whatever letter case.
        const std::string crate = file.substr(0, file.size() - 6);
        for (const auto& p : tracks) {
            refs.push_back({crate, p, std::nullopt});
        }
    }
    return scan(refs, &resolve, deep);
}

MergeOutcome merge_duplicates(const Settings& cfg, AppState& state, const Removals& removals,
                              SyncObserver* observer,
                              const std::function<void(const AppState&)>& before_writing) {
    MergeOutcome outcome;
    const std::string subcrates = serato_subcrates(cfg);
    std::error_code ec;
    if (subcrates.empty() || !fs::is_directory(paths::to_fs(subcrates), ec)) {
        return outcome;
    }
    const ExistingCrates existing = existing_crates(subcrates);
    // Only the crates this merge deletes leave the manifest: the DJ's own crates must not
    // become managed (and so deletable by the next sync) just because they were present.
    const auto stored_manifest = manifest(state);
    std::set<std::string> managed(stored_manifest.begin(), stored_manifest.end());

    // What each named crate keeps; a crate the folder lacks is passed over.
    struct Change {
        std::string file;
        std::vector<std::string> kept;
    };
    std::vector<Change> changes;
    ExcludedTracks excluded = excluded_tracks(state);
    const ExcludedTracks excluded_before = excluded;
    for (const auto& [crate, drop] : removals) {
        const std::string file = crate_file_name(crate);
        const auto* stored = existing.find(file);
        if (stored == nullptr) {
            continue;
        }
        const std::unordered_set<std::string> dropped(drop.begin(), drop.end());
        Change change{file, {}};
        for (const auto& p : *stored) {
            if (!dropped.count(p)) {
                change.kept.push_back(p);
            } else if (managed.count(file)) {
                // A sync would put it back into a crate of ours: it is remembered as removed.
                excluded[file].insert(p);
            }
        }
        changes.push_back(std::move(change));
    }
    if (excluded != excluded_before) {
        set_excluded_tracks(state, excluded);
    }
    if (before_writing) {
        before_writing(state);
    }

    const int total = static_cast<int>(changes.size());
    int index = 0;
    for (const auto& [file, kept] : changes) {
        ++index;
        if (!kept.empty()) {
            try {
                platform::rewrite_file(paths::to_fs(subcrates, file), build_crate_bytes(kept));
            } catch (const std::system_error& e) {
                duplicates_log().warn("duplicate merge: cannot rewrite {}: {}", file,
                                      e.code().message());
                outcome.failures.emplace_back(file, e.code().message());
                continue;
            }
            ++outcome.rewritten;
            if (observer != nullptr) {
                observer->on_crate(file, "update", static_cast<int>(kept.size()), index, total, "");
            }
        } else {
            std::error_code remove_ec;
            if (!platform::remove_path(paths::to_fs(subcrates, file), remove_ec) || remove_ec) {
                duplicates_log().warn("duplicate merge: cannot remove empty crate {}", file);
                outcome.failures.emplace_back(
                    file, remove_ec ? remove_ec.message() : std::string("it cannot be removed"));
                continue;
            }
            managed.erase(file);
            ++outcome.deleted;
            if (observer != nullptr) {
                observer->on_crate(file, "delete", 0, index, total, "");
            }
        }
    }
    state["manifest"] = std::vector<std::string>(managed.begin(), managed.end());
    return outcome;
}

RemovalOutcome remove_duplicates_and_save(const Settings& cfg, AppState& state,
                                          const Removals& removals,
                                          const std::function<void(const AppState&)>& save,
                                          const std::function<AppState()>& reload) {
    RemovalOutcome outcome;
    const LibraryLock library;
    if (reload) {
        state = reload();
    }
    AppState saved = state;
    auto persist = [&](const AppState& now) {
        if (now != saved) {
            save(now);
            saved = now;
        }
    };
    use_library(state, serato_subcrates(cfg)); // the manifest it changes is this folder's
    // What an interrupted run left is finished or undone first, so the snapshot and the
    // rewrites see a whole folder.
    const FinishedJournals finished = finish_interrupted_runs(cfg, state, persist);
    tidy_builds(cfg, state);
    // A backup only when a named crate is there to change.
    const std::string subcrates = serato_subcrates(cfg);
    bool any = false;
    std::error_code ec;
    if (!subcrates.empty() && fs::is_directory(paths::to_fs(subcrates), ec)) {
        const ExistingCrates existing = existing_crates(subcrates);
        for (const auto& [crate, drop] : removals) {
            any = any || existing.find(crate_file_name(crate)) != nullptr;
        }
    }
    if (any) {
        outcome.snapshot = snapshot_subcrates(cfg, state);
    }
    LoggingObserver logged;
    outcome.merged = merge_duplicates(cfg, state, removals, &logged, persist);
    persist(state);
    remove_finished_journals(cfg, finished);
    return outcome;
}

std::vector<RemovedTrack> removed_tracks(const AppState& state) {
    std::vector<RemovedTrack> out;
    for (const auto& [file, tracks] : excluded_tracks(state)) {
        for (const auto& track : tracks) {
            out.emplace_back(file, track);
        }
    }
    return out;
}

int restore_removed_tracks(const Settings& cfg, AppState& state,
                           const std::vector<RemovedTrack>& tracks,
                           const std::function<void(const AppState&)>& save,
                           const std::function<AppState()>& reload) {
    const LibraryLock library;
    if (reload) {
        state = reload();
    }
    use_library(state, serato_subcrates(cfg));
    ExcludedTracks excluded = excluded_tracks(state);
    int dropped = 0;
    for (const auto& [file, track] : tracks) {
        if (const auto it = excluded.find(file); it != excluded.end() && it->second.erase(track)) {
            ++dropped;
            duplicates_log().info("removed track restored: {} in {} (the next sync puts it back)",
                                  track, file);
        }
    }
    if (dropped > 0) {
        set_excluded_tracks(state, excluded);
        save(state);
    }
    return dropped;
}

} // namespace tolvane
