/*
 * Gathers the builds that can be restored, turns them into the printed lines, reads an undo
 * argument and restores a drive's build. find_versions calls library_builds once for the library
 * and once for each drive record in the state, and version_lines turns the result into text. On
 * the undo side, parse_undo_argument yields a drive name in the form attached_drive_named matches,
 * and the letter found there is what restore_drive_and_save takes. Nothing is kept between calls:
 * the state, the settings and the drive source are all passed in.
 */
#include "engine/versions.h"

#include "appdata/logging.h"
#include "base/paths.h"
#include "base/text.h"
#include "engine/drive_library.h"
#include "engine/serato.h"

#include <algorithm>

namespace tolvane {

namespace {

// The settings through which a drive's builds are read: where they lie.
Settings drive_builds_settings(const std::string& key) {
    // Holds the snapshots folder and nothing else, so these settings serve for listing builds; a
    // restore takes the fuller ones from drive_library_settings.
    Settings cfg = nlohmann::ordered_json::object();
    cfg["snapshots_dir"] = drive_snapshots_dir(key);
    return cfg;
}

std::string build_line(const ListedBuild& b) {
    if (b.recorded) {
        return "build " + build_label(b.entry.build) + "  " + b.entry.stamp + "  " + b.entry.path;
    }
    return "build " + build_label(b.entry.build) + "  " +
           (b.entry.stamp.empty() ? "(time unknown)" : b.entry.stamp) + "  " + b.entry.path +
           "  (found on disk; its record is missing)";
}

// On Windows "E:\" loses its backslash, then its colon, and becomes "E". The last character always
// stays, so the mount point "/" is not emptied.
std::string without_trailing_separators(std::string name) {
    while (name.size() > 1 && (name.back() == '/' || name.back() == '\\' ||
                               (paths::native.windows() && name.back() == ':'))) {
        name.pop_back();
    }
    return name;
}

} // namespace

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
    // Stable, so when two builds share a number the recorded one, added first, stays ahead of the
    // one found on disk.
    std::stable_sort(out.begin(), out.end(), [](const ListedBuild& a, const ListedBuild& b) {
        return a.entry.build > b.entry.build;
    });
    return out;
}

std::string shown_drive_name(const std::string& letter, platform::DriveSource& drives) {
    const std::string name = drive_name(letter, drives);
    return paths::native.windows() ? name + "\\" : name;
}

std::string drive_label(const DriveBuilds& drive) {
    if (drive.letter.empty()) {
        return drive.key + ", not attached";
    }
    // A drive the system cannot tell apart is known by its letter or mount point alone.
    return drive.key == without_trailing_separators(drive.name)
               ? drive.name
               : drive.name + " (" + drive.key + ")";
}

Versions find_versions(const Settings& cfg, const AppState& state, platform::DriveSource& drives) {
    Versions versions;
    versions.library = library_builds(cfg, state);
    // A state without drive records, or with something other than an object there, still gives the
    // library's builds.
    const auto libraries = state.find("drive_libraries");
    if (libraries == state.end() || !libraries->is_object()) {
        return versions;
    }
    for (const auto& [key, record] : libraries->items()) {
        if (!record.is_object()) {
            continue;
        }
        DriveBuilds drive;
        drive.key = key;
        drive.builds = library_builds(drive_builds_settings(key), record);
        // Skipped so that version_lines prints no drive heading with nothing under it.
        if (drive.builds.empty()) {
            continue;
        }
        // When the drive is not attached, letter and name stay empty; drive_label and
        // version_lines test the letter to tell.
        if (const auto letter = attached_drive(key, drives)) {
            drive.letter = *letter;
            drive.name = shown_drive_name(*letter, drives);
        }
        versions.drives.push_back(std::move(drive));
    }
    return versions;
}

std::vector<std::string> version_lines(const Versions& versions) {
    std::vector<std::string> lines;
    for (const auto& b : versions.library) {
        lines.push_back(build_line(b));
    }
    for (const auto& drive : versions.drives) {
        // The hint is written so that parse_undo_argument can read it back: the name "E\" gives
        // "E:BUILD", which is cut at its colon into "E" and the build.
        lines.push_back(
            "Drive " + drive_label(drive) +
            (drive.letter.empty()
                 ? ""
                 : "; undo with --undo " + without_trailing_separators(drive.name) + ":BUILD"));
        for (const auto& b : drive.builds) {
            lines.push_back("  " + build_line(b));
        }
    }
    if (lines.empty()) {
        lines.push_back("No snapshots yet.");
    }
    return lines;
}

// An empty argument means the library's newest build, "12" means the library's build 12, and
// "E:12" means build 12 of drive E.
std::optional<UndoTarget> parse_undo_argument(const std::string& argument) {
    const std::string trimmed(text::trim(argument));
    if (trimmed.empty()) {
        return UndoTarget{};
    }
    if (text::parse_whole_number(trimmed)) {
        return UndoTarget{"", trimmed};
    }
    // The last colon is the one that counts, since a drive may bring its own: "E:\:12" splits into
    // "E:\" and "12". A colon in first place leaves no drive name, so ":12" is turned down.
    const auto cut = trimmed.rfind(':');
    if (cut == std::string::npos || cut == 0) {
        return std::nullopt;
    }
    const std::string build(text::trim(trimmed.substr(cut + 1)));
    if (!text::parse_whole_number(build)) {
        return std::nullopt;
    }
    return UndoTarget{without_trailing_separators(std::string(text::trim(trimmed.substr(0, cut)))),
                      build};
}

std::optional<std::string> attached_drive_named(const std::string& name,
                                                platform::DriveSource& drives) {
    // Both sides are stripped the same way, so on Windows "e:", "E" and "E:\" all find drive E;
    // elsewhere case matters. The first match wins.
    const std::string wanted = without_trailing_separators(name);
    for (const auto& letter : get_logical_drives(drives)) {
        const std::string have = without_trailing_separators(drive_name(letter, drives));
        if (paths::native.windows() ? text::lower(have) == text::lower(wanted) : have == wanted) {
            return letter;
        }
    }
    return std::nullopt;
}

namespace {

// Logs the message and returns it in the outcome, so a caller sees a refusal as a result, not an
// exception.
RestoreOutcome refusal(const std::string& message) {
    logging::get("tolvane").warn("restore failed: {}", message);
    RestoreOutcome refused;
    refused.refused = true;
    refused.error = message;
    return refused;
}

} // namespace

RestoreOutcome drive_not_attached(const std::string& name) {
    return refusal("no drive is attached at " + name + "; attach it, then rerun with --undo");
}

RestoreOutcome restore_drive_and_save(
    const std::string& letter, const AppState& state, const std::optional<std::string>& build,
    const std::function<void(const std::string& key, const AppState& record)>& save,
    const std::function<AppState()>& reload, platform::DriveSource& drives) {
    const std::string key = drive_key(letter, drives);
    if (!has_drive_record(state, key)) {
        return refusal("drive " + shown_drive_name(letter, drives) + " has no snapshots");
    }
    // The restore works on this local record, since `state` is const; what changes in it reaches
    // the caller only through `save`.
    AppState record = drive_record(state, key);
    // The snapshots folder comes from the same key as in find_versions, so a build number from the
    // list means the same build here.
    const Settings cfg = drive_library_settings(letter, drive_snapshots_dir(key), drives);
    // restore_and_save sees the drive's record as if it were a whole state, so `reload`'s answer
    // is narrowed to that record and `save` is given the key to store it under.
    return restore_and_save(
        cfg, record, build, [&](const AppState& now) { save(key, now); },
        [&] { return drive_record(reload(), key); });
}

// `shown_drive` is used only when the target names a drive.
std::string restored_line(const UndoTarget& target, const std::string& shown_drive,
                          std::int64_t build) {
    return (target.drive.empty() ? std::string("Restored subcrates")
                                 : "Restored the subcrates of drive " + shown_drive) +
           " to build " + build_label(build) + ". Restart Serato to see the change.";
}

} // namespace tolvane
