#include "engine/sync/apply.h"

#include "appdata/logging.h"
#include "base/paths.h"
#include "base/text.h"
#include "engine/crates.h"
#include "engine/journal.h"
#include "engine/snapshots.h"
#include "engine/sync/own_crates.h"
#include "platform/files.h"

#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace tolvane {

namespace fs = std::filesystem;

namespace {

bool anything_will_change(const CratePlan& plan, const ExistingCrates& existing,
                          const CrateFileNames& on_disk, const std::set<std::string>& manifest,
                          const CrateFileNames& planned_names, const CrateFileNames& managed) {
    for (const auto& [name, tracks] : plan) {
        const std::string file = crate_file_name(name);
        const std::string* stored = on_disk.find(file);
        if (stored != nullptr && is_own_crate(existing, managed, *stored)) {
            continue; // kept, unless an answer replaces it: the snapshot is taken then
        }
        if (stored == nullptr || *stored != file ||
            !same_crate_content(existing.at(file), tracks)) {
            return true;
        }
    }
    for (const auto& f : manifest) {
        if (planned_names.find(f) == nullptr) {
            return true;
        }
    }
    return false;
}

// The manifest keeps one name for each crate, the planned one, once that crate is managed.
void drop_entries_in_other_case(std::set<std::string>& managed,
                                const CrateFileNames& planned_names) {
    std::vector<std::string> other_case;
    for (const auto& f : managed) {
        const std::string* planned = planned_names.find(f);
        if (planned != nullptr && *planned != f && managed.count(*planned)) {
            other_case.push_back(f);
        }
    }
    for (const auto& f : other_case) {
        managed.erase(f);
    }
}

// Planned crate file names under their lower-cased names.
using PlannedByLower = std::unordered_map<std::string, std::vector<std::string>>;

// On a folder that ignores letter case, a stale name that differs from a planned one only by
// case is the planned crate's own file: deleting it would delete the crate just written.
bool is_planned_file_under_other_case(const std::string& folder, const std::string& stale,
                                      const PlannedByLower& planned_by_lower) {
    const auto same_letters = planned_by_lower.find(text::lower(stale));
    if (same_letters == planned_by_lower.end()) {
        return false;
    }
    for (const auto& planned : same_letters->second) {
        std::error_code ec;
        if (fs::equivalent(paths::to_fs(folder, stale), paths::to_fs(folder, planned), ec)) {
            return true;
        }
    }
    return false;
}

logging::Logger& apply_log() {
    return logging::get("tolvane.sync");
}

// A state that cannot be saved yet does not stop the run: the caller's save at the end reports
// it, as it always has.
void tell_snapshot(SyncObserver& report, const AppState& state) {
    try {
        report.on_snapshot(state);
    } catch (const std::exception& e) {
        apply_log().warn("the state could not be saved after the snapshot: {}", e.what());
    }
}

std::string not_a_crate_file(const ExistingCrates& existing, const std::string& name) {
    return "it is " + existing.not_files.at(name) + ", not a crate file; left alone";
}

std::string not_backed_up_text(const std::string& reason) {
    return "cannot be read for the backup, so it was left as it is: " + reason;
}

std::string error_text(const std::exception& e) {
    if (const auto* se = dynamic_cast<const std::system_error*>(&e)) {
        return se->code().message();
    }
    return e.what();
}

} // namespace

std::optional<std::string> apply_plan(const Settings& cfg, const CratePlan& plan, AppState& state,
                                      bool clean, SyncObserver* observer, BaseDecider* decider,
                                      const ExistingCrates* read_before, bool keep_stale,
                                      bool snapshots, const std::function<bool()>& stop) {
    const std::string subcrates = serato_subcrates(cfg);
    const fs::path folder = paths::to_fs(subcrates);
    {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec || !fs::is_directory(folder)) {
            throw std::system_error(ec ? ec : std::make_error_code(std::errc::not_a_directory),
                                    "cannot create the Subcrates folder " + subcrates);
        }
    }
    if (snapshots) {
        tidy_builds(cfg, state);
    }
    for (const auto& entry : unusable_manifest_entries(state)) {
        apply_log().warn("manifest entry {} is not a crate file name; dropped, nothing deleted",
                         entry);
    }
    const auto stored_manifest = manifest(state);
    std::set<std::string> managed(stored_manifest.begin(), stored_manifest.end());
    // The crates this run creates are recorded as the program's before the first is written.
    SyncJournal journal(cfg, snapshots, stored_manifest);
    keep_stale = keep_stale || !missing_roots(cfg).empty();
    BaseDecider base_decider;
    NullObserver null_observer;
    BaseDecider& ask = decider ? *decider : base_decider;
    SyncObserver& report = observer ? *observer : null_observer;

    std::set<std::string> planned_files;
    for (const auto& [name, tracks] : plan) {
        planned_files.insert(crate_file_name(name));
    }

    // A rebuild from a plan that lacks a music folder would delete that folder's crates.
    if (clean && keep_stale) {
        throw std::runtime_error("clean rebuild refused: a music folder is missing or cannot be "
                                 "read, so its crates would be lost; nothing was changed");
    }
    ExistingCrates existing = read_before ? *read_before : existing_crates(subcrates);
    std::optional<std::string> snapshot;
    bool snapshot_taken = false;
    // Crates the snapshot could not read (held open by another program, say) are not in the
    // backup: they are left as they are and fail alone, with the system's reason.
    std::map<std::string, std::string> not_backed_up;
    auto take_snapshot = [&] {
        snapshot_taken = true;
        if (snapshots) {
            std::vector<SnapshotLeftOut> left_out;
            snapshot = snapshot_subcrates(cfg, state, std::nullopt, &left_out);
            for (auto& unread : left_out) {
                not_backed_up.emplace(unread.file, std::move(unread.reason));
            }
            tell_snapshot(report, state);
        }
    };
    auto unreadable_for_backup = [&](const std::string& file) -> const std::string* {
        const auto it = not_backed_up.find(file);
        return it != not_backed_up.end() ? &it->second : nullptr;
    };
    if (clean && ask.confirm_clean(static_cast<int>(existing.size()))) {
        take_snapshot();
        // A crate that cannot be deleted stays managed: when it is not planned, its deletion is
        // tried again below and reported, instead of it becoming a crate no sync removes.
        std::set<std::string> undeleted;
        for (const auto& [file, tracks] : existing) {
            std::error_code ec;
            if (!existing.is_file(file) ||
                !fs::is_regular_file(paths::to_fs(subcrates, file), ec)) {
                continue;
            }
            if (unreadable_for_backup(file)) {
                undeleted.insert(file); // reported below, as planned or as stale
                continue;
            }
            if (platform::remove_path(paths::to_fs(subcrates, file), ec)) {
                apply_log().info("crate deleted: {}", file);
            } else if (ec) {
                undeleted.insert(file);
            }
        }
        managed = undeleted;
        state["manifest"] = std::vector<std::string>(undeleted.begin(), undeleted.end());
        existing = existing_crates(subcrates);
    }
    // In a folder that ignores letter case, a crate renamed only in case is found under its old
    // name: that file is renamed to the planned case, and a manifest entry naming it is not stale.
    const CrateFileNames on_disk = stored_names(existing);
    CrateFileNames planned_names(existing.ignores_case);
    for (const auto& f : planned_files) {
        planned_names.add(f);
    }
    // Nothing has changed the folder since it was read unless a clean ran, so one read serves
    // both the change check and the writes.
    const CrateFileNames managed_before = managed_names(managed, existing.ignores_case);
    if (!snapshot_taken && anything_will_change(plan, existing, on_disk,
                                                keep_stale ? std::set<std::string>{} : managed,
                                                planned_names, managed_before)) {
        take_snapshot();
    }

    std::vector<std::string> stale;
    for (const auto& f : managed) {
        if (planned_names.find(f) == nullptr) {
            stale.push_back(f);
        }
    }
    if (keep_stale && !stale.empty()) {
        apply_log().warn("a music folder is missing or cannot be read: {} stale crate(s) kept: {}",
                         stale.size(), text::join(stale, ", "));
        stale.clear();
    }
    // Only a folder that may ignore letter case can hold a planned crate under a stale name; one
    // whose crates showed that it tells cases apart cannot (an empty one has shown nothing).
    PlannedByLower planned_by_lower;
    if (!stale.empty() && (existing.ignores_case || existing.empty())) {
        for (const auto& f : planned_files) {
            planned_by_lower[text::lower(f)].push_back(f);
        }
    }
    const int total = static_cast<int>(plan.size() + stale.size());
    int index = 0;
    if (snapshot_taken) {
        std::vector<std::string> creating;
        for (const auto& f : planned_files) {
            if (on_disk.find(f) == nullptr) {
                creating.push_back(f);
            }
        }
        journal.expect(creating);
    }

    bool stopped = false;
    for (const auto& [name, tracks] : plan) {
        if (stop && stop()) {
            stopped = true;
            break;
        }
        ++index;
        const std::string file = crate_file_name(name);
        const int count = static_cast<int>(tracks.size());
        const std::string* stored_name = on_disk.find(file);
        const auto* stored = stored_name != nullptr ? existing.find(*stored_name) : nullptr;
        const bool other_case = stored_name != nullptr && *stored_name != file;
        const bool same = stored != nullptr && same_crate_content(*stored, tracks);
        if (stored_name != nullptr && !existing.is_file(*stored_name)) {
            report.on_crate(file, "error", count, index, total,
                            not_a_crate_file(existing, *stored_name));
            continue;
        }
        if (stored_name != nullptr && is_own_crate(existing, managed_before, *stored_name)) {
            const std::string folder = crate_folder(cfg, name);
            if (!ask.replace_own_crate(file, folder)) {
                report.on_own_crate_kept(file, folder);
                continue;
            }
            if ((!same || other_case) && !snapshot_taken) {
                take_snapshot();
            }
        }
        if (same && !other_case) {
            managed.insert(file);
            report.on_crate(file, "skip", count, index, total, "");
            continue;
        }
        if (const std::string* reason =
                stored_name != nullptr ? unreadable_for_backup(*stored_name) : nullptr) {
            report.on_crate(file, "error", count, index, total, not_backed_up_text(*reason));
            continue;
        }
        try {
            journal.before_writing(file);
            if (other_case) {
                rename_crate_file_case(subcrates, *stored_name,
                                       file); // Serato shows the file's name
            }
            if (!same) {
                platform::rewrite_file(paths::to_fs(subcrates, file), build_crate_bytes(tracks));
            }
        } catch (const std::exception& e) {
            report.on_crate(file, "error", count, index, total, error_text(e));
            continue;
        }
        managed.insert(file);
        report.on_crate(file, stored != nullptr ? "update" : "create", count, index, total, "");
    }
    drop_entries_in_other_case(managed, planned_names);

    for (const auto& file : stale) {
        if (stopped || (stop && stop())) {
            stopped = true;
            break;
        }
        ++index;
        const fs::path path = paths::to_fs(subcrates, file);
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(path, ec))) {
            managed.erase(file);
            continue;
        }
        if (!planned_by_lower.empty() &&
            is_planned_file_under_other_case(subcrates, file, planned_by_lower)) {
            managed.erase(file);
            continue;
        }
        if (const std::string* stored_as = on_disk.find(file);
            stored_as != nullptr && !existing.is_file(*stored_as)) {
            report.on_crate(file, "error", 0, index, total, not_a_crate_file(existing, *stored_as));
            continue;
        }
        if (const std::string* reason = unreadable_for_backup(file)) {
            report.on_crate(file, "error", 0, index, total, not_backed_up_text(*reason));
            continue;
        }
        if (!ask.confirm_delete(file)) {
            continue;
        }
        if (fs::is_directory(fs::symlink_status(path, ec))) {
            ec = std::make_error_code(std::errc::is_a_directory);
        } else {
            platform::remove_path(path, ec);
        }
        if (ec) {
            report.on_crate(file, "error", 0, index, total, ec.message());
            continue;
        }
        managed.erase(file);
        report.on_crate(file, "delete", 0, index, total, "");
    }

    if (stopped) {
        apply_log().info("sync stopped after {} of {} crates; the next sync does the rest", index,
                         total);
    }
    state["manifest"] = std::vector<std::string>(managed.begin(), managed.end());
    return snapshot;
}

} // namespace tolvane
