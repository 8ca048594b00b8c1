/*
 * Settles crate names that are equal once lower-cased, and carries a folder rename through disk,
 * plan and folder map together. Each pass groups the plan's names, ranks a group by track count
 * and lets resolve_group act on the decider's answer, or keep the largest crate when there is no
 * decider. A rename can bring in a name that clashes with another group, so passes repeat until
 * one changes nothing, and a last sweep keeps the winner of any group still left. The plan and the
 * folder map are edited in place, so a name found earlier in a pass may be gone later in it.
 */
#include "engine/sync/collisions.h"

#include "appdata/logging.h"
#include "base/paths.h"
#include "base/text.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <unordered_map>

namespace tolvane {

namespace fs = std::filesystem;

namespace {

logging::Logger& sync_log() {
    return logging::get("tolvane");
}

// Most tracks first; equal counts by name in code-point order (House before house).
std::vector<std::string> by_tracks_then_name(const WorkingPlan& plan,
                                             std::vector<std::string> names) {
    // Each name must still be in the plan, since `at` throws for one that is not. With House at 12
    // tracks, house at 12 and HOUSE at 30 the order is HOUSE, House, house.
    std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        const auto ca = plan.at(a).size(), cb = plan.at(b).size();
        return ca != cb ? ca > cb : a < b;
    });
    return names;
}

// Moves a crate's files to `to`: at the end, or in the place of a crate already named `to`.
void move_crate(WorkingPlan& plan, const std::string& from, const std::string& to) {
    // The files are taken out before the erase, which would destroy them. A crate already named
    // `to` has its files replaced, not joined with these.
    FileSet files = std::move(plan.at(from));
    plan.erase(from);
    plan.insert_or_assign(to, std::move(files));
}

// One clash: names with the same lower-cased form, split into the first of the ranked order and
// the rest.
struct Group {
    std::string winner;
    std::vector<std::string> losers;
};

// Removes the losers; the caller decides whether that is worth a warning.
void keep_winner(WorkingPlan& plan, const Group& g) {
    for (const auto& loser : g.losers) {
        plan.erase(loser);
    }
}

void warn(Warnings* warnings, const std::string& message) {
    sync_log().warn(message);
    if (warnings) {
        warnings->push_back(message);
    }
}

// A detail the answer leaves out reads as null, so a decider may give fewer entries than the
// action could take.
std::optional<std::string> detail(const CollisionDecision& d, std::size_t i) {
    return i < d.size() ? d[i] : std::nullopt;
}

// Acts on one group; answers whether the plan changed.
bool resolve_group(WorkingPlan& plan, FolderMap& folders, const Group& g,
                   const std::unordered_map<std::string, std::string>& folder_of,
                   BaseDecider* decider, Warnings* warnings, RenameMap* rename_map) {
    // The record is filled before the plan is touched, because the track counts are read from
    // crates that the answer may remove.
    CollisionRecord record;
    record.winner = g.winner;
    record.winner_tracks = static_cast<int>(plan.at(g.winner).size());
    for (const auto& loser : g.losers) {
        auto f = folder_of.find(loser);
        record.losers.push_back(
            {loser, static_cast<int>(plan.at(loser).size()),
             f == folder_of.end() ? std::nullopt : std::optional<std::string>(f->second)});
    }
    const CollisionDecision decision = decider ? decider->resolve_collision(record)
                                               : CollisionDecision{std::string("keep"), g.winner};
    // An empty answer, or one whose action word is null, counts as "keep".
    const std::string action = decision.empty() || !decision[0] ? "keep" : *decision[0];

    if (action == "keep") {
        keep_winner(plan, g);
        if (!decider) {
            warn(warnings, "case-insensitive crate name collision: " +
                               text::join(g.losers, " vs ") + " -> keeping " + g.winner);
        }
        return true;
    }
    const auto name = detail(decision, 1);
    const auto value = detail(decision, 2);
    if (action == "skip" && name) {
        // The name comes from the answer and need not belong to this group. Erasing nothing must
        // report no change, or the same question would come back pass after pass.
        if (!plan.erase(*name)) {
            return false;
        }
        if (!decider) {
            warn(warnings, "skipping crate " + *name + " (name collision)");
        }
        return true;
    }
    if (action == "rename_crate" && name && plan.contains(*name)) {
        // The check is made on the file name the crate would get, not on the typed text alone.
        if (value && !value->empty() && !paths::is_valid_file_name(crate_file_name(*value))) {
            // A typed name with a separator or "..", written as a file, would land outside
            // the Subcrates folder.
            sync_log().error("cannot rename crate {}: \"{}\" is not a valid crate name", *name,
                             *value);
            keep_winner(plan, g);
        } else if (value && !value->empty() && *value != *name) {
            move_crate(plan, *name, *value);
            // Remembered so that a later plan built with this map renames the crate before clashes
            // are looked for, and the question does not come up again.
            if (rename_map) {
                rename_map->insert_or_assign(*name, *value);
            }
        } else {
            // An empty name or the crate's present name would leave the clash as it was, so the
            // winner is kept instead.
            keep_winner(plan, g);
        }
        return true;
    }
    if (action == "rename_disk" && name && value) {
        if (rename_folder_on_disk(plan, folders, *name, *value)) {
            return true;
        }
        // Refused: two names that one Windows folder cannot tell apart must not both stay.
        keep_winner(plan, g);
        return true;
    }
    // Reached by an unknown action, by one that lacks its details, and by a rename of a crate that
    // is not in the plan.
    keep_winner(plan, g);
    return true;
}

// Maps each lower-cased name to the names that share it, groups of one included: House, house and
// Techno give house -> {House, house} and techno -> {Techno}.
std::map<std::string, std::vector<std::string>> case_groups(const WorkingPlan& plan) {
    std::map<std::string, std::vector<std::string>> groups;
    for (const auto& [name, files] : plan) {
        groups[text::lower(name)].push_back(name);
    }
    return groups;
}

} // namespace

void resolve_case_collisions(WorkingPlan& plan, FolderMap& folders, BaseDecider* decider,
                             Warnings* warnings, RenameMap* rename_map) {
    for (bool changed = true; changed;) {
        changed = false;
        // Rebuilt in each pass because a folder rename changes both the crate names and the folder
        // paths. Where several folders give one crate, the first one met is reported.
        std::unordered_map<std::string, std::string> folder_of;
        for (const auto& [folder, crate] : folders) {
            if (plan.contains(crate)) {
                folder_of.emplace(crate, folder);
            }
        }
        // The groups hold copies of the names, so the plan can be changed while they are gone
        // through. A name that a rename brings in is compared with the others in the next pass.
        for (const auto& [key, names] : case_groups(plan)) {
            // Names that an earlier rename of this pass moved away are passed over.
            std::vector<std::string> present;
            for (const auto& n : names) {
                if (plan.contains(n)) {
                    present.push_back(n);
                }
            }
            if (present.size() < 2) {
                continue;
            }
            present = by_tracks_then_name(plan, std::move(present));
            Group g{present.front(), {present.begin() + 1, present.end()}};
            // With |= the call is made even when an earlier group has already set `changed`; a
            // short-circuiting || would pass over the remaining groups.
            changed |= resolve_group(plan, folders, g, folder_of, decider, warnings, rename_map);
        }
    }
    // A decision that changed nothing (a skip of a crate outside the plan) can end the passes
    // with a group left; the winner of each such group stays.
    for (const auto& [key, names] : case_groups(plan)) {
        if (names.size() > 1) {
            const auto sorted = by_tracks_then_name(plan, names);
            keep_winner(plan, Group{sorted.front(), {sorted.begin() + 1, sorted.end()}});
        }
    }
}

bool rename_folder_on_disk(WorkingPlan& plan, FolderMap& folders, const std::string& crate,
                           const std::string& new_folder_name) {
    if (new_folder_name.empty()) {
        return false;
    }
    std::optional<std::string> old_folder;
    for (const auto& [folder, name] : folders) {
        if (name == crate) {
            old_folder = folder;
            break;
        }
    }
    std::error_code ec;
    // With the error code, a folder that cannot be looked up is treated as not found instead of
    // throwing.
    if (!old_folder || !fs::is_directory(paths::to_fs(*old_folder), ec)) {
        sync_log().error("cannot rename folder for crate {}: not found", crate);
        return false;
    }
    // One component only: a typed "../../x" would move the music folder out of the library.
    if (!paths::is_valid_file_name(new_folder_name)) {
        sync_log().error("cannot rename {}: \"{}\" is not a valid folder name", *old_folder,
                         new_folder_name);
        return false;
    }
    // The folder stays beside its old place: /Music/house renamed to Techno becomes /Music/Techno.
    const std::string new_folder =
        paths::native.join(paths::native.parent(*old_folder), new_folder_name);
    // A new name that differs only by letter case would leave the clash standing, so it is
    // refused, without a log line.
    if (text::lower(paths::native.normalize(*old_folder)) ==
        text::lower(paths::native.normalize(new_folder))) {
        return false;
    }
    // symlink_status looks at the link itself, so even a link whose target is gone counts as a
    // taken name.
    if (fs::exists(fs::symlink_status(paths::to_fs(new_folder), ec))) {
        sync_log().error("cannot rename {}: {} already exists", *old_folder, new_folder);
        return false;
    }

    const auto renames = crates_following_folder(plan, crate, new_folder_name);

    // The disk comes first: if this throws, the plan and the folder map still describe the folders
    // as they are.
    fs::rename(paths::to_fs(*old_folder), paths::to_fs(new_folder));

    auto moved_path = [&](const std::string& p) {
        return relocated_path(p, *old_folder, new_folder);
    };
    for (const auto& [from, to] : renames) {
        FileSet old_files = std::move(plan.at(from));
        plan.erase(from);
        FileSet& files = plan.insert_or_assign(to, FileSet{});
        // The stored track paths still lead through the old folder, where nothing lies after the
        // rename.
        for (const auto& f : old_files) {
            files.insert(moved_path(f));
        }
    }
    // Gathered first and applied afterwards, because the folder paths are the map's keys and must
    // not change while the map is being gone through.
    std::vector<std::pair<std::string, std::string>> moved_entries;
    for (const auto& [folder, name] : folders) {
        for (const auto& [from, to] : renames) {
            if (name == from) {
                moved_entries.emplace_back(folder, to);
                break;
            }
        }
    }
    for (const auto& [folder, to] : moved_entries) {
        folders.erase(folder);
        folders.insert_or_assign(moved_path(folder), to);
    }
    sync_log().info("renamed folder {} -> {}", *old_folder, new_folder);
    return true;
}

std::vector<std::pair<std::string, std::string>>
crates_following_folder(const WorkingPlan& plan, const std::string& crate,
                        const std::string& new_folder_name) {
    // The index of the crate's own level: Genres%%house has two parts, so position 1 is replaced,
    // and renaming to Techno turns Genres%%house%%deep into Genres%%Techno%%deep.
    const std::size_t position = split_crate_name(crate).size() - 1;
    std::vector<std::pair<std::string, std::string>> renames;
    for (const auto& [name, files] : plan) {
        // The separator is part of the prefix, so house takes house%%deep with it but not house
        // party.
        if (name == crate || name.rfind(crate + "%%", 0) == 0) {
            auto parts = split_crate_name(name);
            parts[position] = crate_level_name(new_folder_name);
            renames.emplace_back(name, join_crate_name(parts));
        }
    }
    return renames;
}

std::string relocated_path(const std::string& path, const std::string& old_folder,
                           const std::string& new_folder, const paths::PathRules& rules) {
    // When both folders share a parent, a path beside them comes back unchanged: from
    // /Music/house, /Music/pop/a.mp3 is ../pop/a.mp3, which joined to /Music/Techno normalises to
    // /Music/pop/a.mp3 again.
    const auto rel = rules.relative(path, old_folder);
    return rel ? rules.normalize(rules.join(new_folder, *rel)) : path;
}

} // namespace tolvane
