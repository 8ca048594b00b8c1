/*
 * Brings the crate files in the Subcrates folder in line with a plan, and keeps in the state's
 * manifest the names of the files it manages. apply_plan reads the folder, empties it first if a
 * clean is confirmed, takes a snapshot before changes, writes the crates that differ, and then
 * deletes managed files that the plan no longer has. A crate that cannot be written or deleted is
 * reported to the observer and the run goes on with the next.
 */
#include "sync/apply.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "crates.h"
#include "file_io.h"
#include "logging.h"
#include "paths.h"
#include "snapshots.h"
#include "text.h"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

// True when a planned crate is absent or holds other content, or when a manifest file is no longer
// planned. An empty manifest leaves the second test out, which apply_plan uses when stale crates
// are kept.
bool anything_will_change(const CratePlan& plan, const ExistingCrates& existing,
                          const std::set<std::string>& manifest,
                          const std::set<std::string>& planned_files) {
    for (const auto& [name, tracks] : plan) {
        const auto* stored = existing.find(crate_file_name(name));
        if (stored == nullptr || !same_crate_content(*stored, tracks)) {
            return true;
        }
    }
    for (const auto& f : manifest) {
        if (!planned_files.count(f)) {
            return true;
        }
    }
    return false;
}

// On a folder that ignores letter case, a stale name that differs from a planned one only by
// case is the planned crate's own file: deleting it would delete the crate just written.
bool is_planned_file_under_other_case(const fs::path& folder, const std::string& stale,
                                      const std::set<std::string>& planned_files) {
    const std::string lowered = text::lower(stale);
    for (const auto& planned : planned_files) {
        if (text::lower(planned) != lowered) {
            continue;
        }
        std::error_code ec;
        // The names alone do not settle it: where case matters, "A" and "a" are two files and this
        // is false. It is false on an error too.
        if (fs::equivalent(folder / paths::to_fs(stale), folder / paths::to_fs(planned), ec)) {
            return true;
        }
    }
    return false;
}

logging::Logger& apply_log() {
    return logging::get("tolvane.sync");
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
                                      const ExistingCrates* read_before, bool keep_stale) {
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
    for (const auto& entry : unusable_manifest_entries(state)) {
        apply_log().warn("manifest entry {} is not a crate file name; dropped, nothing deleted",
                         entry);
    }
    const auto stored_manifest = manifest(state);
    std::set<std::string> managed(stored_manifest.begin(), stored_manifest.end());
    // With a music root missing, a crate may have left the plan just because its folder was not
    // there, so its file must not be deleted.
    keep_stale = keep_stale || !missing_roots(cfg).empty();
    BaseDecider base_decider;
    NullObserver null_observer;
    BaseDecider& ask = decider ? *decider : base_decider;
    SyncObserver& report = observer ? *observer : null_observer;

    // Holds the names of crates whose write fails later too, so their old files are not taken for
    // stale.
    std::set<std::string> planned_files;
    for (const auto& [name, tracks] : plan) {
        planned_files.insert(crate_file_name(name));
    }

    ExistingCrates existing = read_before ? *read_before : existing_crates(subcrates);
    std::optional<std::string> snapshot;
    bool snapshot_taken = false;
    if (clean && ask.confirm_clean(static_cast<int>(existing.size()))) {
        snapshot = snapshot_subcrates(cfg, state);
        snapshot_taken = true;
        for (const auto& [file, tracks] : existing) {
            std::error_code ignored;
            if (fs::is_regular_file(folder / paths::to_fs(file), ignored)) {
                fs::remove(folder / paths::to_fs(file), ignored);
            }
        }
        // With managed empty nothing can be stale in this run, and the manifest is rebuilt from
        // the planned crates alone.
        managed.clear();
        state["manifest"] = nlohmann::ordered_json::array();
        // Removal errors were ignored above, so the folder is read again to see what is really
        // left.
        existing = existing_crates(subcrates);
    }
    // Nothing has changed the folder since it was read unless a clean ran, so one read serves
    // both the change check and the writes.
    if (!snapshot_taken &&
        anything_will_change(plan, existing, keep_stale ? std::set<std::string>{} : managed,
                             planned_files)) {
        snapshot = snapshot_subcrates(cfg, state);
    }

    std::vector<std::string> stale;
    for (const auto& f : managed) {
        if (!planned_files.count(f)) {
            stale.push_back(f);
        }
    }
    if (keep_stale && !stale.empty()) {
        std::string names;
        for (const auto& f : stale) {
            names += (names.empty() ? "" : ", ") + f;
        }
        apply_log().warn("a music folder is missing: {} stale crate(s) kept: {}", stale.size(),
                         names);
        // The names stay in managed and thus in the manifest, so a later run with the folders back
        // can still delete them.
        stale.clear();
    }
    // Counted after stale may have been cleared: 3 planned and 2 stale crates give indexes 1 to 5.
    const int total = static_cast<int>(plan.size() + stale.size());
    int index = 0;

    for (const auto& [name, tracks] : plan) {
        ++index;
        const std::string file = crate_file_name(name);
        const int count = static_cast<int>(tracks.size());
        const auto* stored = existing.find(file);
        if (stored != nullptr && same_crate_content(*stored, tracks)) {
            // A file with the right content becomes managed even if this run did not write it, so
            // it can be deleted once it leaves the plan.
            managed.insert(file);
            report.on_crate(file, "skip", count, index, total, "");
            continue;
        }
        try {
            write_file_in_place(folder / paths::to_fs(file), build_crate_bytes(tracks));
        } catch (const std::exception& e) {
            // managed is left alone: an old entry stays, and a new crate that was not written is
            // not added.
            report.on_crate(file, "error", count, index, total, error_text(e));
            continue;
        }
        managed.insert(file);
        report.on_crate(file, stored != nullptr ? "update" : "create", count, index, total, "");
    }

    for (const auto& file : stale) {
        ++index;
        const fs::path path = folder / paths::to_fs(file);
        std::error_code ec;
        // The link itself is looked at, not its target, so a dangling link still counts as present
        // and is removed below.
        if (!fs::exists(fs::symlink_status(path, ec))) {
            managed.erase(file);
            continue;
        }
        if (is_planned_file_under_other_case(folder, file, planned_files)) {
            managed.erase(file);
            continue;
        }
        // A refused file stays in managed, so the next run finds it stale and asks again.
        if (!ask.confirm_delete(file)) {
            continue;
        }
        // fs::remove would delete an empty directory without complaint, so a directory is made an
        // error here.
        if (fs::is_directory(fs::symlink_status(path, ec))) {
            ec = std::make_error_code(std::errc::is_a_directory);
        } else {
            fs::remove(path, ec);
        }
        if (ec) {
            report.on_crate(file, "error", 0, index, total, ec.message());
            continue;
        }
        managed.erase(file);
        report.on_crate(file, "delete", 0, index, total, "");
    }

    // The set makes the list sorted and free of duplicates. An exception that leaves the function
    // earlier skips this update.
    state["manifest"] = std::vector<std::string>(managed.begin(), managed.end());
    return snapshot;
}

} // namespace tolvane
