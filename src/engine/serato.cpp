/*
 * Answers from a process listing whether a named program is up, and finds library folders by
 * probing the disk. Drives and processes are reached through interfaces passed in, so a caller can
 * substitute its own source. Detection gathers candidate bases, keeps those that hold a Subcrates
 * folder, and returns the paths in an order that ignores case. Nothing is cached, so each call
 * looks afresh.
 */
#include "engine/serato.h"

#include "base/paths.h"
#include "base/text.h"
#include "engine/crates.h"
#include "platform/env.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace tolvane {

namespace fs = std::filesystem;

std::vector<std::string> get_logical_drives(platform::DriveSource& drives) {
    return drives.logical_drives();
}

int drive_type(const std::string& letter, platform::DriveSource& drives) {
    return drives.drive_type(letter);
}

bool serato_running(const std::vector<std::string>& processes, platform::ProcessLister& lister) {
    if (processes.empty()) {
        return false;
    }
    const auto listing = lister.list();
    if (!listing) {
        return false;
    }
    const std::string haystack = text::lower(*listing);
    for (const auto& name : processes) {
        if (haystack.find(text::lower(name)) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool serato_running(const std::vector<std::string>& processes) {
    return serato_running(processes, *platform::system_process_lister());
}

std::string serato_library_folder(const std::string& subcrates) {
    if (subcrates.empty()) {
        return "";
    }
    const std::string folder = paths::native.normalize(subcrates);
    const std::string parent = paths::native.parent(folder);
    // The name is compared without case: "D:\_SERATO_\Subcrates" gives "D:\_SERATO_", while
    // "D:\Crates" gives itself.
    return text::lower(paths::native.last_component(parent)) == "_serato_" ? parent : folder;
}

std::vector<std::string> detect_serato_roots(const std::optional<std::vector<std::string>>& bases,
                                             platform::DriveSource& drives) {
    std::vector<std::string> candidates;
    // Given bases replace the drives and home folders entirely; an empty list therefore finds
    // nothing.
    if (bases) {
        candidates = *bases;
    } else {
        for (const auto& letter : get_logical_drives(drives)) {
            const int type = drive_type(letter, drives);
            if (type == DRIVE_FIXED || type == DRIVE_REMOVEABLE || type == DRIVE_REMOTE) {
                candidates.push_back(drives.root_path(letter));
            }
        }
        const std::string home = platform::home_dir();
        if (!home.empty()) {
            for (const char* sub : {"Music", "Documents", "Desktop"}) {
                candidates.push_back(paths::native.join(home, sub));
            }
        }
    }
    // The set drops a path reached from two bases, but only when both spellings are identical
    // after normalizing.
    std::set<std::string> found;
    for (const auto& base : candidates) {
        const std::string library = paths::native.join(base, "_Serato_");
        const std::string crates = paths::native.join(library, "Subcrates");
        // A library is known by its Subcrates folder: a new Serato install has an empty one and
        // no database yet.
        std::error_code ec;
        // With the error code, a base that cannot be reached counts as having no library instead
        // of throwing and ending the search.
        if (fs::is_directory(paths::to_fs(crates), ec)) {
            found.insert(paths::native.normalize(crates));
        }
    }
    std::vector<std::pair<std::string, std::string>> keyed;
    for (const auto& p : found) {
        keyed.emplace_back(text::lower(p), p);
    }
    // The set's byte order would put "Z" before "a"; sorting on the lower-cased key does not.
    // Paths differing only in case keep the set's order, so the result is repeatable.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& [key, p] : keyed) {
        out.push_back(std::move(p));
    }
    return out;
}

} // namespace tolvane
