/*
 * Takes path text apart into a drive, a rooted mark and components, and puts it together again,
 * working on the text alone without asking the file system. The templates get their separator and
 * drive rules from a compile-time `Windows` flag, and PathRules picks the flag from windows_ at
 * run time, so both sets of rules run on any host. split_drive comes first in nearly every
 * operation: what follows the drive decides whether a path is rooted. The conversions at the end
 * build on this: to_fs puts a long absolute Windows path into the long form just before
 * std::filesystem gets it, and from_fs takes the prefix off again.
 */
#include "base/paths.h"

#include "base/text.h"

#include <algorithm>
#include <vector>

namespace tolvane::paths {

namespace {

// A path taken apart by split. Components are never empty, but "." and ".." stay among them until
// normalize_impl resolves them. A drive does not imply rooted: "C:x" has drive "C:" and rooted
// false.
struct Parts {
    std::string drive; // "C:" or "\\server\share" on Windows; always empty for "/" paths
    bool rooted = false;
    std::vector<std::string> components;
};

// On "/" paths a backslash is an ordinary character of a name, so it must not split one.
template <bool Windows>
bool is_sep(char c) {
    return c == '/' || (Windows && c == '\\');
}

// Returns the drive as its own text and the rest as a view into `p`, so the rest is valid only
// while the caller's text lives. "//nas/dj/x" gives "\\nas\dj" and "/x": only the drive's
// separators are rewritten. A server without a share, "\\nas", has no drive and comes back whole
// as the rest.
template <bool Windows>
std::pair<std::string, std::string_view> split_drive(std::string_view p) {
    if constexpr (Windows) {
        if (p.size() >= 2 && p[1] == ':' &&
            ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
            return {std::string(p.substr(0, 2)), p.substr(2)};
        }
        // \\server\share
        if (p.size() > 2 && is_sep<true>(p[0]) && is_sep<true>(p[1]) && !is_sep<true>(p[2])) {
            std::size_t server_end = 2;
            while (server_end < p.size() && !is_sep<true>(p[server_end])) {
                ++server_end;
            }
            if (server_end < p.size()) {
                std::size_t share_end = server_end + 1;
                while (share_end < p.size() && !is_sep<true>(p[share_end])) {
                    ++share_end;
                }
                std::string drive(p.substr(0, share_end));
                for (char& c : drive) {
                    if (c == '/') {
                        c = '\\';
                    }
                }
                return {drive, p.substr(share_end)};
            }
        }
    }
    return {std::string(), p};
}

// Repeated, leading and trailing separators make empty pieces, which are dropped: "C:\\a\\\\b\\"
// gives drive "C:", rooted, and the components a and b. The separator at the front survives only
// as `rooted`.
template <bool Windows>
Parts split(std::string_view p) {
    Parts parts;
    auto [drive, rest] = split_drive<Windows>(p);
    parts.drive = std::move(drive);
    parts.rooted = !rest.empty() && is_sep<Windows>(rest[0]);
    std::size_t pos = 0;
    while (pos <= rest.size()) {
        std::size_t end = pos;
        while (end < rest.size() && !is_sep<Windows>(rest[end])) {
            ++end;
        }
        if (end > pos) {
            parts.components.emplace_back(rest.substr(pos, end - pos));
        }
        pos = end + 1;
    }
    return parts;
}

// Adds a separator after the drive only when `rooted` is set, so the drive-relative "C:x" does not
// turn into "C:\x", which is another place.
template <bool Windows>
std::string to_text(const std::string& drive, bool rooted, const std::vector<std::string>& comps,
                    std::size_t from = 0) {
    const char sep = Windows ? '\\' : '/';
    std::string out = drive;
    if (rooted) {
        out.push_back(sep);
    }
    for (std::size_t i = from; i < comps.size(); ++i) {
        if (i > from) {
            out.push_back(sep);
        }
        out += comps[i];
    }
    return out;
}

// True when normalising would give `p` back unchanged: one separator of the preferred kind
// between components, no "." or ".." and no trailing separator. Plans normalise every file's
// path, and almost all of them are already normal.
template <bool Windows>
bool already_normal(std::string_view p) {
    const char sep = Windows ? '\\' : '/';
    std::size_t start = 0;
    // Shares and relative paths are turned down here even when they are normal. That costs only
    // the full pass in normalize_impl; a wrong true would let an unnormalised path through.
    if (Windows) {
        if (p.size() < 3 || p[1] != ':' || p[2] != sep ||
            !((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
            return false;
        }
        start = 3;
    } else {
        if (p.empty() || p[0] != '/' || (p.size() > 1 && p[1] == '/')) {
            return false;
        }
        start = 1;
    }
    if (start == p.size()) {
        return true; // the root itself
    }
    std::size_t component = start;
    // Runs one step past the text and treats the end as a separator, so the last component is
    // checked like the others. "C:\a\" therefore ends in an empty component and is not normal.
    for (std::size_t i = start; i <= p.size(); ++i) {
        const bool end = i == p.size();
        const char c = end ? sep : p[i];
        if (Windows && c == '/') {
            return false;
        }
        if (c == sep) {
            const std::string_view comp = p.substr(component, i - component);
            if (comp.empty() || comp == "." || comp == "..") {
                return false;
            }
            component = i + 1;
        }
    }
    return true;
}

// Uses `kept` as a stack: a name is pushed and a ".." pops the name before it. "C:\a\..\..\b"
// becomes "C:\b", while the relative "..\a\..\.." becomes "..\..".
template <bool Windows>
std::string normalize_impl(std::string_view p) {
    if (already_normal<Windows>(p)) {
        return std::string(p);
    }
    Parts parts = split<Windows>(p);
    std::vector<std::string> kept;
    for (auto& c : parts.components) {
        if (c == ".") {
            continue;
        }
        if (c == "..") {
            // A ".." already kept stands for an unknown folder above the start, so a further ".."
            // must add to it instead of cancelling it.
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
                continue;
            }
            if (parts.rooted) {
                continue; // nothing above the root
            }
        }
        kept.push_back(std::move(c));
    }
    // A relative path whose first component now looks like a drive ("a\\..\\C:x") would be
    // read back as one: ".\\" keeps it relative, and normalising it again changes nothing.
    if (Windows && parts.drive.empty() && !parts.rooted && !kept.empty() &&
        !split_drive<true>(kept.front()).first.empty()) {
        kept.insert(kept.begin(), ".");
    }
    std::string out = to_text<Windows>(parts.drive, parts.rooted, kept);
    // "a\.." leaves nothing, and an empty text would name no folder, so it becomes ".". "C:a\.."
    // still has its drive and comes out as "C:".
    return out.empty() ? "." : out;
}

// On Windows a path rooted without a drive, such as "\Music", counts as absolute too, while "C:x"
// does not. A caller that needs a drive has to test for it separately, as long_form does.
template <bool Windows>
bool is_absolute_impl(std::string_view p) {
    auto [drive, rest] = split_drive<Windows>(p);
    if (Windows && drive.size() > 2) {
        return true; // a UNC share
    }
    return !rest.empty() && is_sep<Windows>(rest[0]);
}

// The result is not normalised. An empty `b` still gets the separator: "E:\Music" and "" give
// "E:\Music\".
template <bool Windows>
std::string join_impl(std::string_view a, std::string_view b) {
    if (a.empty()) {
        return std::string(b);
    }
    auto [b_drive, b_rest] = split_drive<Windows>(b);
    if (!b_drive.empty()) {
        return std::string(b);
    }
    // A rooted `b` without a drive replaces the folders of `a` but stays on its drive: "E:\Music"
    // and "\Sets" give "E:\Sets".
    if (!b_rest.empty() && is_sep<Windows>(b_rest[0])) {
        return split_drive<Windows>(a).first + std::string(b);
    }
    std::string out(a);
    auto [a_drive, a_rest] = split_drive<Windows>(a);
    if (!a_rest.empty() && !is_sep<Windows>(a_rest.back())) {
        out.push_back(Windows ? '\\' : '/');
    } else if (a_rest.empty() && !Windows) {
        out.push_back('/');
    }
    return out + std::string(b);
}

// Cuts after the last separator, then trims the separators left at the end. The text is not
// normalised first, so "E:\Music\" gives "E:\Music", and a bare name gives "".
template <bool Windows>
std::string parent_impl(std::string_view p) {
    auto [drive, rest] = split_drive<Windows>(p);
    std::size_t cut = rest.size();
    while (cut > 0 && !is_sep<Windows>(rest[cut - 1])) {
        --cut;
    }
    std::string_view head = rest.substr(0, cut);
    std::size_t keep = head.size();
    while (keep > 0 && is_sep<Windows>(head[keep - 1])) {
        --keep;
    }
    // A head made only of separators is the root and stays.
    if (keep == 0) {
        keep = head.size();
    }
    return drive + std::string(head.substr(0, keep));
}

// A share is a root even with nothing after it: "\\nas\dj" gives "\\nas\dj\". A drive letter needs
// a separator behind it, so "C:x" gives "".
template <bool Windows>
std::string root_impl(std::string_view p) {
    auto [drive, rest] = split_drive<Windows>(p);
    const bool share = Windows && drive.size() > 2;
    if (!share && (rest.empty() || !is_sep<Windows>(rest[0]))) {
        return "";
    }
    return drive + (Windows ? '\\' : '/');
}

// The search stays behind the drive, so "C:x" gives "x" and the bare share "\\nas\dj" gives "",
// not "dj".
template <bool Windows>
std::string last_component_impl(std::string_view p) {
    auto [drive, rest] = split_drive<Windows>(p);
    std::size_t cut = rest.size();
    while (cut > 0 && !is_sep<Windows>(rest[cut - 1])) {
        --cut;
    }
    return std::string(rest.substr(cut));
}

// "/" paths have no drive and always match. On Windows a path without a drive matches only another
// without one.
template <bool Windows>
bool same_drive_impl(std::string_view a, std::string_view b) {
    return text::lower(split_drive<Windows>(a).first) == text::lower(split_drive<Windows>(b).first);
}

// Drops the leading components both share, then climbs out of what is left of `start`. From
// "e:\music\Sets" to "E:\Music\House\a" one component is common, one ".." leaves Sets, and the
// result is "..\House\a", in the letter case of `p`.
template <bool Windows>
std::optional<std::string> relative_impl(std::string_view p, std::string_view start) {
    if (!same_drive_impl<Windows>(p, start)) {
        return std::nullopt;
    }
    const Parts path_parts = split<Windows>(normalize_impl<Windows>(p));
    const Parts start_parts = split<Windows>(normalize_impl<Windows>(start));
    // normalize_impl writes an empty relative path as "."; counted as a component, it would add a
    // ".." too many.
    auto clean = [](std::vector<std::string> comps) {
        if (comps.size() == 1 && comps[0] == ".") {
            comps.clear();
        }
        return comps;
    };
    const auto pc = clean(path_parts.components);
    const auto sc = clean(start_parts.components);
    std::size_t common = 0;
    while (common < pc.size() && common < sc.size() &&
           text::lower(pc[common]) == text::lower(sc[common])) {
        ++common;
    }
    std::vector<std::string> out(sc.size() - common, "..");
    out.insert(out.end(), pc.begin() + static_cast<std::ptrdiff_t>(common), pc.end());
    if (out.empty()) {
        return std::string(".");
    }
    return to_text<Windows>("", false, out);
}

} // namespace

std::string PathRules::normalize(std::string_view p) const {
    return windows_ ? normalize_impl<true>(p) : normalize_impl<false>(p);
}
bool PathRules::is_absolute(std::string_view p) const {
    return windows_ ? is_absolute_impl<true>(p) : is_absolute_impl<false>(p);
}
std::string PathRules::join(std::string_view a, std::string_view b) const {
    return windows_ ? join_impl<true>(a, b) : join_impl<false>(a, b);
}
std::string PathRules::parent(std::string_view p) const {
    return windows_ ? parent_impl<true>(p) : parent_impl<false>(p);
}
std::string PathRules::root(std::string_view p) const {
    return windows_ ? root_impl<true>(p) : root_impl<false>(p);
}
std::string PathRules::last_component(std::string_view p) const {
    return windows_ ? last_component_impl<true>(p) : last_component_impl<false>(p);
}
std::string PathRules::without_trailing_separators(std::string p) const {
    while (p.size() > 1 && last_component(p).empty()) {
        p.pop_back();
    }
    return p;
}
std::optional<std::string> PathRules::relative(std::string_view p, std::string_view start) const {
    return windows_ ? relative_impl<true>(p, start) : relative_impl<false>(p, start);
}
bool PathRules::same_drive(std::string_view a, std::string_view b) const {
    return windows_ ? same_drive_impl<true>(a, b) : same_drive_impl<false>(a, b);
}

bool is_drive_root(std::string_view p, const PathRules& rules) {
    if (!rules.is_absolute(p)) {
        return false;
    }
    // root ends in a separator, but a normalised share may not: "\\nas\dj" has to equal
    // "\\nas\dj\". Both sides are stripped before they are compared; for "/" both become empty.
    auto bare = [&rules](std::string path) {
        while (!path.empty() && path.back() == rules.separator()) {
            path.pop_back();
        }
        return path;
    };
    const std::string normal = rules.normalize(p);
    return bare(normal) == bare(rules.root(normal));
}

bool is_valid_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.back() == '.' || name.back() == ' ') {
        return false;
    }
    for (const char c : name) {
        // The cast matters where char is signed: the bytes of a non-ASCII UTF-8 name would be
        // negative and pass for control characters.
        if (static_cast<unsigned char>(c) < 0x20 ||
            std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// A code point from 0x10000 up takes two UTF-16 units. "é😀" counts 3 on Windows and 6, its UTF-8
// bytes, elsewhere. The loop has no step of its own and relies on next_code_point to move `pos`
// on.
std::size_t file_name_units(std::string_view name) {
    if (!native.windows()) {
        return name.size();
    }
    std::size_t units = 0;
    for (std::size_t pos = 0; pos < name.size();) {
        units += text::next_code_point(name, pos) >= 0x10000 ? 2 : 1;
    }
    return units;
}

// An ASCII name has one byte for each character, so "characters" is right for it on any system.
std::string_view file_name_unit_word(std::string_view name) {
    const bool ascii = std::all_of(name.begin(), name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return native.windows() || ascii ? "characters" : "bytes";
}

namespace {
// The UNC prefix begins with this shorter one, so code that tells them apart must test the UNC
// prefix first.
constexpr std::string_view kLongPrefix = "\\\\?\\";
constexpr std::string_view kLongUncPrefix = "\\\\?\\UNC\\";
// Windows refuses a folder path of 248 characters or more, and any path of 260, in the usual form.
constexpr std::size_t kLongFormFrom = 248;
} // namespace

std::string long_form(std::string_view p) {
    // These forms are left alone because split_drive would take "\\?\C:\x" for a share named "C:"
    // on a server named "?".
    if (p.substr(0, 4) == kLongPrefix || p.substr(0, 4) == "\\\\.\\") {
        return std::string(p);
    }
    if (!win.is_absolute(p) || split_drive<true>(p).first.empty()) {
        std::string out(p); // relative, or rooted on the current drive: nothing to anchor
        for (char& c : out) {
            if (c == '/') {
                c = '\\';
            }
        }
        return out;
    }
    const std::string normal = win.normalize(p);
    // A second character other than ":" means a share here. Its two leading backslashes are
    // dropped, as the prefix replaces them: "\\nas\dj\x" becomes "\\?\UNC\nas\dj\x".
    if (normal.size() > 2 && normal[1] != ':') {
        return std::string(kLongUncPrefix) + normal.substr(2); // \\server\share
    }
    return std::string(kLongPrefix) + normal;
}

std::string without_long_prefix(std::string_view p) {
    if (p.substr(0, kLongUncPrefix.size()) == kLongUncPrefix) {
        return "\\\\" + std::string(p.substr(kLongUncPrefix.size()));
    }
    // substr throws when it starts past the end, so the start is held to the length of a text
    // shorter than the prefix. The prefix is then removed only before a drive letter's colon;
    // other "\\?\" names have no usual form to return to.
    const std::string_view rest = p.substr(std::min(p.size(), kLongPrefix.size()));
    if (p.substr(0, kLongPrefix.size()) == kLongPrefix && rest.size() >= 2 && rest[1] == ':') {
        return std::string(rest);
    }
    return std::string(p);
}

std::filesystem::path to_fs(std::string_view utf8) {
    // Only where it is needed: the C runtime behind std::filesystem cannot look at a drive's root
    // in the long form, so shorter paths keep the usual one.
    const bool needs_long_form =
        native.windows() && utf8.size() >= kLongFormFrom && win.is_absolute(utf8);
    // The length is measured in UTF-8 bytes, which are never fewer than the UTF-16 units Windows
    // counts, so non-ASCII paths may switch early but not late.
    std::string text = needs_long_form ? long_form(utf8) : std::string(utf8);
    // char8_t marks the text as UTF-8; plain char would be read in the system's own narrow
    // encoding on Windows.
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::filesystem::path to_fs(std::string_view folder, std::string_view name) {
    return to_fs(native.join(folder, name));
}

std::string from_fs(const std::filesystem::path& p) {
    const std::u8string s = p.u8string();
    std::string text(reinterpret_cast<const char*>(s.data()), s.size());
    // Elsewhere a backslash can be part of a real name, so the text must stay untouched.
    return native.windows() ? without_long_prefix(text) : text;
}

} // namespace tolvane::paths
