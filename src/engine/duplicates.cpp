#include "engine/duplicates.h"

#include "appdata/logging.h"
#include "base/paths.h"
#include "base/text.h"
#include "engine/crates.h"
#include "engine/sync/plan.h"
#include "platform/files.h"
#include "platform/sha1.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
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

// References bucketed by key, buckets in the order their keys first occur.
template <typename Key>
std::vector<std::vector<std::size_t>> buckets_of(const std::vector<std::optional<Key>>& keys) {
    std::map<Key, std::size_t> bucket_of;
    std::vector<std::vector<std::size_t>> buckets;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!keys[i]) {
            continue;
        }
        auto [it, fresh] = bucket_of.emplace(*keys[i], buckets.size());
        if (fresh) {
            buckets.emplace_back();
        }
        buckets[it->second].push_back(i);
    }
    return buckets;
}

struct Matcher {
    std::string name;
    std::vector<std::vector<std::size_t>> buckets; // only those with two or more members
};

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

std::string normalize_name(const std::string& file_name) {
    // 1. Drop the extension (a leading dot does not start one) and lower-case the rest.
    std::size_t first = 0;
    while (first < file_name.size() && file_name[first] == '.') {
        ++first;
    }
    const auto dot = file_name.rfind('.');
    const std::string stem =
        dot != std::string::npos && dot >= first ? file_name.substr(0, dot) : file_name;
    std::vector<std::int32_t> s = code_points(text::lower(stem));

    // 2. Remove every "(digits)".
    std::vector<std::int32_t> out;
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
    s = std::move(out);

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
    return to_utf8(out, 0, end);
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

std::vector<DuplicateGroup> scan(const std::vector<TrackRef>& input, const Resolver* resolve,
                                 bool deep) {
    std::vector<TrackRef> refs = input;
    const std::size_t n = refs.size();

    std::vector<std::optional<std::string>> names(n), normalized(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string last = last_component(refs[i].path);
        names[i] = text::lower(last);
        normalized[i] = normalize_name(last);
    }
    std::vector<Matcher> matchers;
    auto record = [&](const std::string& name, std::vector<std::vector<std::size_t>> buckets) {
        std::erase_if(buckets, [](const auto& b) { return b.size() < 2; });
        if (!buckets.empty()) {
            matchers.push_back({name, std::move(buckets)});
        }
    };
    record("filename", buckets_of(names));

    std::vector<std::optional<std::string>> resolved(n);
    if (resolve != nullptr) {
        std::vector<std::optional<std::pair<std::string, std::uint64_t>>> name_size(n);
        for (std::size_t i = 0; i < n; ++i) {
            resolved[i] = (*resolve)(refs[i].path);
            refs[i].size.reset();
            if (resolved[i]) {
                std::error_code ec;
                const auto size = fs::file_size(paths::to_fs(*resolved[i]), ec);
                if (!ec) {
                    refs[i].size = size;
                    name_size[i] = std::make_pair(*names[i], size);
                }
            }
        }
        record("filename_size", buckets_of(name_size));

        if (deep) {
            // Only a file whose size another reference shares (or whose size is unknown) can
            // share its content; each distinct file is read once.
            std::unordered_map<std::uint64_t, int> size_count;
            for (const auto& r : refs) {
                if (r.size) {
                    ++size_count[*r.size];
                }
            }
            std::unordered_map<std::string, std::optional<std::string>> digest_of;
            std::vector<std::optional<std::string>> digests(n);
            for (std::size_t i = 0; i < n; ++i) {
                if (!resolved[i] || (refs[i].size && size_count[*refs[i].size] < 2)) {
                    continue;
                }
                auto it = digest_of.find(*resolved[i]);
                if (it == digest_of.end()) {
                    it = digest_of.emplace(*resolved[i], content_digest(*resolved[i])).first;
                }
                digests[i] = it->second;
            }
            record("content", buckets_of(digests));
        }
    }
    record("normalized", buckets_of(normalized));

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
    std::vector<std::vector<std::size_t>> members(n);
    for (std::size_t i = 0; i < n; ++i) {
        members[forest.find(i)].push_back(i);
    }
    std::vector<DuplicateGroup> groups;
    std::vector<std::size_t> group_of_root(n, SIZE_MAX);
    for (std::size_t root = 0; root < n; ++root) {
        if (members[root].size() < 2) {
            continue;
        }
        group_of_root[root] = groups.size();
        DuplicateGroup g;
        for (auto i : members[root]) {
            g.tracks.push_back(refs[i]);
        }
        groups.push_back(std::move(g));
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

void merge_duplicates(const Settings& cfg, AppState& state, const Removals& removals) {
    const std::string subcrates = serato_subcrates(cfg);
    std::error_code ec;
    if (subcrates.empty() || !fs::is_directory(paths::to_fs(subcrates), ec)) {
        return;
    }
    const ExistingCrates existing = existing_crates(subcrates);
    // Only the crates this merge deletes leave the manifest: the DJ's own crates must not
    // become managed (and so deletable by the next sync) just because they were present.
    const auto stored_manifest = manifest(state);
    std::set<std::string> managed(stored_manifest.begin(), stored_manifest.end());
    for (const auto& [crate, drop] : removals) {
        const std::string file = crate_file_name(crate);
        const auto* stored = existing.find(file);
        if (stored == nullptr) {
            continue;
        }
        const std::unordered_set<std::string> dropped(drop.begin(), drop.end());
        std::vector<std::string> kept;
        for (const auto& p : *stored) {
            if (!dropped.count(p)) {
                kept.push_back(p);
            }
        }
        if (!kept.empty()) {
            try {
                platform::rewrite_file(paths::to_fs(subcrates, file), build_crate(kept));
            } catch (const std::system_error& e) {
                duplicates_log().warn("duplicate merge: cannot rewrite {}: {}", file,
                                      e.code().message());
            }
        } else {
            std::error_code remove_ec;
            if (!platform::remove_path(paths::to_fs(subcrates, file), remove_ec) || remove_ec) {
                duplicates_log().warn("duplicate merge: cannot remove empty crate {}", file);
            } else {
                managed.erase(file);
            }
        }
    }
    state["manifest"] = std::vector<std::string>(managed.begin(), managed.end());
}

} // namespace tolvane
