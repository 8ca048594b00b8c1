#include "engine/restore.h"

#include "appdata/library_lock.h"
#include "appdata/logging.h"
#include "base/paths.h"
#include "engine/crates.h"
#include "engine/journal.h"
#include "platform/directory.h"
#include "platform/files.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

namespace tolvane {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

logging::Logger& restore_log() {
    return logging::get("tolvane.snapshots");
}

// A member's bare file name; nothing for names that could leave the folder or name no file.
std::optional<std::string> flattened(const std::string& member) {
    if (member.empty() || member.back() == '/' || member.back() == '\\') {
        return std::nullopt;
    }
    const auto cut = member.find_last_of("/\\");
    std::string last = cut == std::string::npos ? member : member.substr(cut + 1);
    // On Windows a drive prefix ("C:x") would point the name at another folder.
    if (last.empty() || last == "." || last == ".." ||
        (paths::native.windows() && last.find(':') != std::string::npos)) {
        return std::nullopt;
    }
    return last;
}

// The name of the folders a restore works in beside `folder`: ".Subcrates.restoring" and so on.
std::string work_folder_name(const std::string& folder, const std::string& purpose) {
    return fmt::format(".{}.{}", paths::native.last_component(folder), purpose);
}

// A folder of our own beside `folder`, not there before.
std::string fresh_folder_beside(const std::string& folder, const std::string& purpose) {
    const std::string parent = paths::native.parent(folder);
    const std::string base = work_folder_name(folder, purpose);
    for (int i = 0;; ++i) {
        const std::string candidate =
            paths::native.join(parent, i ? fmt::format("{}-{}", base, i) : base);
        std::error_code ec;
        if (fs::create_directory(paths::to_fs(candidate), ec) && !ec) {
            return candidate;
        }
        if (ec && ec != std::errc::file_exists) {
            throw SnapshotError("cannot prepare the restore beside " + folder + ": " +
                                ec.message());
        }
    }
}

bool there(const std::string& folder, const std::string& name) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(paths::to_fs(folder, name), ec));
}

// Moves a file between the folders, over one of that name if there is one.
void move(const std::string& from, const std::string& to, const std::string& name) {
    try {
        platform::replace_file(paths::to_fs(from, name), paths::to_fs(to, name));
    } catch (const std::system_error& e) {
        // Both folders named: either may be the one that refuses.
        throw std::system_error(e.code(), "cannot move " + paths::native.join(from, name) + " to " +
                                              paths::native.join(to, name));
    }
}

// A restore's moves as its journal keeps them. Each step looks at where a file is now, so a run
// may stop anywhere and the next one picks up from there, in either direction.
struct Moves {
    std::string folder, staging, set_aside;
    std::vector<std::string> replace; // in the folder and staged anew
    std::vector<std::string> create;  // staged, not in the folder
    std::vector<std::string> remove;  // in the folder, not in the archive

    json to_json() const {
        return {{"subcrates", folder}, {"staging", staging}, {"set_aside", set_aside},
                {"replace", replace},  {"create", create},   {"remove", remove}};
    }
    static Moves from_json(const json& j) {
        Moves m;
        m.folder = j.value("subcrates", std::string());
        m.staging = j.value("staging", std::string());
        m.set_aside = j.value("set_aside", std::string());
        for (auto [key, list] : {std::pair{"replace", &m.replace}, std::pair{"create", &m.create},
                                 std::pair{"remove", &m.remove}}) {
            if (const auto it = j.find(key); it != j.end() && it->is_array()) {
                for (const auto& name : *it) {
                    if (name.is_string() && paths::is_valid_file_name(name.get<std::string>())) {
                        list->push_back(name.get<std::string>());
                    }
                }
            }
        }
        return m;
    }

    // The old files set aside, the new ones moved in.
    void forward() const {
        for (const auto& name : remove) {
            if (there(folder, name) && !there(set_aside, name)) {
                move(folder, set_aside, name);
            }
        }
        for (const auto* names : {&replace, &create}) {
            for (const auto& name : *names) {
                if (!there(staging, name)) {
                    continue; // moved in already
                }
                if (names == &replace && there(folder, name) && !there(set_aside, name)) {
                    move(folder, set_aside, name);
                }
                move(staging, folder, name);
            }
        }
    }

    // Every file back where it was. Throws on the first move that fails; the rest stay to be
    // tried again.
    void back() const {
        for (const auto& name : create) {
            if (!there(staging, name) && there(folder, name)) {
                std::error_code ec;
                platform::remove_path(paths::to_fs(folder, name), ec);
                if (ec) {
                    throw std::system_error(ec,
                                            "cannot remove " + paths::native.join(folder, name));
                }
            }
        }
        for (const auto* names : {&replace, &remove}) {
            for (const auto& name : *names) {
                if (there(set_aside, name)) {
                    move(set_aside, folder, name);
                }
            }
        }
    }

    void discard() const {
        discard_folder(staging);
        discard_folder(set_aside);
    }
};

json excluded_json(const ExcludedTracks& excluded) {
    AppState holder = json::object();
    set_excluded_tracks(holder, excluded);
    return holder.value("excluded_tracks", json::object());
}

json build_to_json(const RestoredBuild& b) {
    return {{"build", b.build},
            {"archive", b.archive},
            {"managed", std::vector<std::string>(b.managed.begin(), b.managed.end())},
            {"safety_fresh", b.safety_fresh},
            {"excluded", excluded_json(b.excluded)}};
}

RestoredBuild build_from_json(const json& j) {
    RestoredBuild b;
    if (const auto it = j.find("build"); it != j.end() && it->is_number_integer()) {
        b.build = it->get<std::int64_t>();
    }
    b.archive = j.value("archive", std::string());
    if (const auto it = j.find("managed"); it != j.end() && it->is_array()) {
        for (const auto& name : *it) {
            if (name.is_string()) {
                b.managed.insert(name.get<std::string>());
            }
        }
    }
    b.safety_fresh = j.value("safety_fresh", false);
    if (const auto it = j.find("excluded"); it != j.end()) {
        b.excluded = excluded_tracks(AppState{{"excluded_tracks", *it}});
    }
    return b;
}

void write_journal(const std::string& file, const Moves& moves, const RestoredBuild& build,
                   const char* phase) {
    journal::write(
        file, {{"phase", phase}, {"moves", moves.to_json()}, {"restore", build_to_json(build)}});
}

// What a restore does once its files are in place: the older builds pruned (only now, so a
// restore that fails never costs a backup), and every crate present that the build managed is
// managed again, with the tracks the DJ had removed from them then.
void settle(const Settings& cfg, AppState& state, const std::string& folder,
            const RestoredBuild& build) {
    if (build.safety_fresh) {
        prune_snapshots(cfg, state, build.archive);
    }
    std::vector<std::string> restored_manifest;
    for (const auto& f : platform::list_directory_entries(folder)) {
        if (is_crate_file_name(f.name) && build.managed.count(f.name)) {
            restored_manifest.push_back(f.name);
        }
    }
    std::sort(restored_manifest.begin(), restored_manifest.end());
    state["manifest"] = restored_manifest;
    set_excluded_tracks(state, build.excluded);
    restore_log().info("subcrates restored from build {} ({})", build_label(build.build),
                       build.archive);
}

// Put back what a restore of an older version, which kept no journal, had set aside: staged
// copies go, and each set-aside file returns unless the folder holds a file of that name again.
void recover_without_journal(const std::string& folder) {
    const std::string parent = paths::native.parent(folder);
    const std::string restoring = work_folder_name(folder, "restoring");
    const std::string replaced = work_folder_name(folder, "replaced");
    std::vector<platform::DirectoryEntry> beside;
    try {
        beside = platform::list_directory_entries(parent);
    } catch (const std::system_error&) {
        return;
    }
    auto ours = [](const std::string& name, const std::string& base) {
        return name == base ||
               (name.rfind(base + "-", 0) == 0 &&
                name.find_first_not_of("0123456789", base.size() + 1) == std::string::npos);
    };
    for (const auto& e : beside) {
        if (e.type != platform::EntryType::directory) {
            continue;
        }
        const std::string work = paths::native.join(parent, e.name);
        if (ours(e.name, restoring)) {
            discard_folder(work); // copies of archive members only
        } else if (ours(e.name, replaced)) {
            std::error_code move_ec;
            for (const auto& name : regular_files_in(work)) {
                if (!there(folder, name)) {
                    platform::rename_path(paths::to_fs(work, name), paths::to_fs(folder, name),
                                          move_ec);
                }
            }
            restore_log().warn("an interrupted restore was found; the crates it had set aside "
                               "are back in {}",
                               folder);
            discard_folder(work);
        }
    }
}

} // namespace

void replace_subcrates_files(const Settings& cfg, AppState& state,
                             const std::vector<ZipMember>& members,
                             const std::vector<ZipMember>& current, const RestoredBuild& build,
                             const std::function<void(const AppState&)>& persist) {
    const std::string folder = paths::native.without_trailing_separators(serato_subcrates(cfg));
    // The bytes each file is to have; of members that flatten to one name the last wins, as it
    // would when written one after another.
    std::map<std::string, const std::string*> wanted;
    for (const auto& m : members) {
        if (const auto name = flattened(m.name)) {
            wanted[*name] = &m.data;
        }
    }
    for (const auto& [name, data] : wanted) {
        std::error_code ec;
        const auto status = fs::symlink_status(paths::to_fs(folder, name), ec);
        if (fs::exists(status) && !fs::is_regular_file(status)) {
            throw SnapshotError("cannot restore " + name + ": " + paths::native.join(folder, name) +
                                " is in the way and is not a file");
        }
    }
    std::map<std::string, const std::string*> have;
    for (const auto& m : current) {
        have[m.name] = &m.data;
    }

    Moves moves;
    moves.folder = folder;
    std::set<std::string> present;
    for (const auto& name : regular_files_in(folder)) {
        present.insert(name);
        if (!wanted.count(name)) {
            moves.remove.push_back(name);
        }
    }
    moves.staging = fresh_folder_beside(folder, "restoring");
    try {
        for (const auto& [name, data] : wanted) {
            const auto old = have.find(name);
            if (present.count(name) && old != have.end() && *old->second == *data) {
                continue; // already as the archive has it
            }
            platform::write_file_flushed(paths::to_fs(moves.staging, name), *data);
        }
    } catch (const std::system_error& e) {
        discard_folder(moves.staging);
        throw SnapshotError(std::string("cannot write the restored crates: ") + e.what());
    }
    // What the staging folder holds, not the member list: names one Windows folder cannot tell
    // apart became one file there.
    for (const auto& name : regular_files_in(moves.staging)) {
        (present.count(name) ? moves.replace : moves.create).push_back(name);
    }
    platform::flush_folder(paths::to_fs(moves.staging));

    const std::string journal_file = journal::file_for(folder, "restore");
    try {
        moves.set_aside = fresh_folder_beside(folder, "replaced");
        // From here on an interrupted restore is finished by the next run.
        write_journal(journal_file, moves, build, "replacing");
        moves.forward();
    } catch (const std::exception& e) {
        try {
            write_journal(journal_file, moves, build, "rolling back");
        } catch (const std::exception&) {
            // Putting the files back does not wait for the record of it.
        }
        try {
            moves.back();
            moves.discard();
            journal::remove(journal_file);
        } catch (const std::exception& back_error) {
            // The next run finishes putting it back, as the journal says.
            restore_log().error("the crates could not all be put back yet: {}", back_error.what());
        }
        throw SnapshotError(std::string("cannot replace the crates: ") + e.what() +
                            "; nothing was changed");
    }
    write_journal(journal_file, moves, build, "replaced");
    // The replaced files are in the safety snapshot.
    moves.discard();
    settle(cfg, state, folder, build);
    if (persist) {
        persist(state);
    }
    journal::remove(journal_file);
}

std::optional<std::string> finish_interrupted_restore(const Settings& cfg, AppState& state) {
    const std::string folder = paths::native.without_trailing_separators(serato_subcrates(cfg));
    const std::string file = journal::file_for(folder, "restore");
    const auto record = journal::read_unfinished(file);
    if (!record && there(paths::native.parent(file), paths::native.last_component(file))) {
        return std::nullopt; // another run is restoring now: its folders are its own
    }
    if (record) {
        const Moves moves = Moves::from_json(record->value("moves", json::object()));
        const RestoredBuild build = build_from_json(record->value("restore", json::object()));
        const std::string phase = record->value("phase", std::string());
        if (moves.folder != folder || moves.staging.empty() || moves.set_aside.empty()) {
            restore_log().warn("{} is not about {}; removed", file, folder);
            journal::remove(file);
        } else if (phase == "replacing" || phase == "replaced") {
            try {
                if (phase == "replacing") {
                    moves.forward();
                }
            } catch (const std::system_error& e) {
                try {
                    write_journal(file, moves, build, "rolling back");
                    moves.back();
                } catch (const std::exception& back_error) {
                    throw std::runtime_error(fmt::format(
                        "an interrupted restore of build {} can be neither finished ({}) nor "
                        "undone ({}); nothing was synced",
                        build_label(build.build), e.what(), back_error.what()));
                }
                moves.discard();
                restore_log().warn("an interrupted restore of build {} could not be finished "
                                   "({}); the crates are back as they were before it",
                                   build_label(build.build), e.what());
                return file;
            }
            moves.discard();
            settle(cfg, state, folder, build);
            restore_log().warn("an interrupted restore of build {} was finished",
                               build_label(build.build));
            return file;
        } else {
            try {
                moves.back();
            } catch (const std::exception& e) {
                throw std::runtime_error(fmt::format(
                    "an interrupted restore of build {} cannot be undone: {}; nothing was synced",
                    build_label(build.build), e.what()));
            }
            moves.discard();
            restore_log().warn("an interrupted restore of build {} was undone",
                               build_label(build.build));
            return file;
        }
    }
    recover_without_journal(folder);
    return std::nullopt;
}

RestoreOutcome restore_and_save(const Settings& cfg, AppState& state,
                                const std::optional<std::string>& build,
                                const std::function<void(const AppState&)>& save,
                                const std::function<AppState()>& reload) {
    logging::Logger& log = logging::get("tolvane");
    RestoreOutcome outcome;
    AppState saved = state; // what the last save wrote
    auto persist = [&](const AppState& now) {
        save(now);
        saved = now;
    };
    std::optional<LibraryLock> library; // kept until the last save below
    try {
        library.emplace();
        if (reload) {
            state = reload();
            saved = state;
        }
        use_library(state, serato_subcrates(cfg)); // the manifest it rewrites is this folder's
        // Builds the state does not list (it was lost or moved away) are found on disk.
        tidy_builds(cfg, state);
        // What an interrupted run left is finished or undone first, under the lock.
        FinishedJournals finished = finish_interrupted_runs(cfg, state, persist);
        const SnapshotEntry restored = restore_snapshot(cfg, state, build, persist);
        if (state != saved) {
            persist(state);
        }
        remove_finished_journals(cfg, finished);
        outcome.restored = restored;
        return outcome;
    } catch (const SnapshotDamaged& e) {
        outcome.error = e.what();
        logging::log_exception(log, "restore failed", std::current_exception());
    } catch (const SnapshotError& e) {
        outcome.error = e.what();
        outcome.refused = true;
        log.warn("restore failed: {}", e.what());
    } catch (const std::exception& e) {
        outcome.error = e.what();
        logging::log_exception(log, "restore failed", std::current_exception());
    } catch (...) {
        outcome.error = "unknown error";
        logging::log_exception(log, "restore failed", std::current_exception());
    }
    if (state != saved) {
        try {
            save(state);
        } catch (const std::exception& save_error) {
            // The change stays in the caller's state for the next save.
            log.error("state not saved: {}", save_error.what());
        }
    }
    return outcome;
}

} // namespace tolvane
