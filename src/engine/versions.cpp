#include "engine/versions.h"

#include <algorithm>

namespace tolvane {

std::vector<ListedBuild> library_builds(const Settings& cfg, const AppState& state) {
    std::vector<ListedBuild> out;
    for (auto& entry : list_snapshots(state)) {
        out.push_back({std::move(entry), true});
    }
    for (const auto& found : unlisted_builds(cfg, state)) {
        SnapshotEntry entry;
        entry.build = found.build;
        entry.stamp = found.stamp;
        entry.path = found.archive;
        entry.counts = found.counts;
        out.push_back({std::move(entry), false});
    }
    std::stable_sort(out.begin(), out.end(), [](const ListedBuild& a, const ListedBuild& b) {
        return a.entry.build > b.entry.build;
    });
    return out;
}

Versions find_versions(const Settings& cfg, const AppState& state) {
    Versions versions;
    versions.library = library_builds(cfg, state);
    return versions;
}

namespace {

std::string build_line(const ListedBuild& b) {
    if (b.recorded) {
        return "build " + build_label(b.entry.build) + "  " + b.entry.stamp + "  " + b.entry.path;
    }
    return "build " + build_label(b.entry.build) + "  " +
           (b.entry.stamp.empty() ? "(time unknown)" : b.entry.stamp) + "  " + b.entry.path +
           "  (found on disk; its record is missing)";
}

} // namespace

std::vector<std::string> version_lines(const Versions& versions) {
    std::vector<std::string> lines;
    for (const auto& b : versions.library) {
        lines.push_back(build_line(b));
    }
    if (lines.empty()) {
        lines.push_back("No snapshots yet.");
    }
    return lines;
}

} // namespace tolvane
