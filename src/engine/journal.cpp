/*
 * Keeps the on-disk record of the crates a sync is about to create, and clears up after runs that
 * stopped half-way. SyncJournal gathers names not yet recorded and rewrites the whole journal
 * whenever its list grows, so a name is on disk before its crate is. A later run calls
 * finish_interrupted_runs before it plans, which completes a restore, takes listed crates into the
 * manifest and clears temporaries. A journal may go only after the state holding its result is
 * saved; until then it is the only trace of the work. The process id in each record tells a run
 * that ended from one still working.
 */
#include "engine/journal.h"

#include "appdata/logging.h"
#include "base/paths.h"
#include "base/text.h"
#include "engine/crates.h"
#include "engine/restore.h"
#include "platform/files.h"
#include "platform/process_id.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

namespace tolvane {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

logging::Logger& journal_log() {
    return logging::get("tolvane.sync");
}

// The process id that journal::write put in the record. A missing, negative or non-numeric value
// gives nothing, which read_unfinished takes as a sign that the file is no journal.
std::optional<unsigned long> writer_of(const json& record) {
    const auto it = record.find("pid");
    if (it == record.end() || !it->is_number_unsigned()) {
        return std::nullopt;
    }
    return it->get<unsigned long>();
}

// The names of `key` in the record that are plain file names.
std::vector<std::string> names_in(const json& record, const char* key) {
    std::vector<std::string> out;
    const auto it = record.find(key);
    if (it == record.end() || !it->is_array()) {
        return out;
    }
    for (const auto& name : *it) {
        // These names get joined to the Subcrates path, so an entry that could point elsewhere
        // must not pass.
        if (name.is_string() && paths::is_valid_file_name(name.get<std::string>())) {
            out.push_back(name.get<std::string>());
        }
    }
    return out;
}

// The crates an interrupted sync had begun to create are the program's: taken into the manifest
// where they are there, so that they are neither mistaken for the DJ's own nor left unmanaged.
void adopt_created_crates(const std::string& subcrates, AppState& state, const json& record) {
    if (record.value("subcrates", std::string()) != subcrates) {
        return; // another spelling of the folder: nothing of it is ours to judge
    }
    const auto listed = manifest(state);
    std::set<std::string> managed(listed.begin(), listed.end());
    std::vector<std::string> adopted;
    for (const auto& name : names_in(record, "creating")) {
        std::error_code ec;
        // The journal is written ahead of the crates, so a listed name may have no file yet.
        // symlink_status does not follow links, so a link of that name is not adopted either.
        if (is_crate_file_name(name) && !managed.count(name) &&
            fs::is_regular_file(fs::symlink_status(paths::to_fs(subcrates, name), ec))) {
            managed.insert(name);
            adopted.push_back(name);
        }
    }
    if (!adopted.empty()) {
        // The set leaves the manifest sorted and without duplicates: with A.crate and C.crate
        // managed and B.crate, A.crate and D.crate listed, of which D.crate was never written, it
        // becomes A.crate, B.crate, C.crate.
        state["manifest"] = std::vector<std::string>(managed.begin(), managed.end());
        journal_log().warn("an interrupted sync had written {} crate(s); they are Tolvane's: {}",
                           adopted.size(), text::join(adopted, ", "));
    }
}

} // namespace

namespace journal {

std::string file_for(const std::string& subcrates, const std::string& kind) {
    // Without this a trailing separator could change the name. On a POSIX system
    // "/Music/Subcrates/" and kind "sync" give "/Music/.Subcrates.sync-journal.json".
    const std::string folder = paths::native.without_trailing_separators(subcrates);
    return paths::native.join(
        paths::native.parent(folder),
        fmt::format(".{}.{}-journal.json", paths::native.last_component(folder), kind));
}

void write(const std::string& file, json record) {
    record["pid"] = platform::current_process_id();
    platform::write_file_replacing(paths::to_fs(file), record.dump(2));
    // The journal's name on the disk before the changes it stands for.
    platform::flush_folder(paths::to_fs(paths::native.parent(file)));
}

std::optional<json> read_unfinished(const std::string& file) {
    std::string text;
    try {
        text = platform::read_file(paths::to_fs(file));
    } catch (const std::system_error&) {
        return std::nullopt; // none: nothing was cut short
    }
    json record;
    try {
        record = json::parse(text);
    } catch (const json::exception&) {
    }
    // Text that failed to parse left the record null, so it ends up here together with JSON that
    // is not an object or has no usable process id.
    const auto writer = record.is_object() ? writer_of(record) : std::nullopt;
    if (!writer) {
        journal_log().warn("{} is no record of an interrupted run; removed", file);
        remove(file);
        return std::nullopt;
    }
    // The file stays where it is, since it belongs to the running process. A record with this
    // process's own id is handed back as unfinished.
    if (*writer != platform::current_process_id() && platform::process_running(*writer)) {
        return std::nullopt; // still at work
    }
    return record;
}

void remove(const std::string& file) {
    std::error_code ignored;
    platform::remove_path(paths::to_fs(file), ignored);
}

} // namespace journal

SyncJournal::SyncJournal(const Settings& cfg, bool enabled,
                         const std::vector<std::string>& recorded)
    : subcrates_(serato_subcrates(cfg)), enabled_(enabled),
      recorded_(recorded.begin(), recorded.end()) {
    if (enabled_) {
        file_ = journal::file_for(subcrates_, "sync");
    }
}

void SyncJournal::expect(const std::vector<std::string>& files) {
    const std::size_t before = noted_.size();
    for (const auto& file : files) {
        // The insert succeeds once per name, so crates the saved state already lists, and repeats,
        // are never noted.
        if (recorded_.insert(file).second) {
            noted_.push_back(file);
        }
    }
    // Each save rewrites and flushes the file, so a call that brings no new name costs no disk
    // write.
    if (noted_.size() != before) {
        save();
    }
}

void SyncJournal::before_writing(const std::string& file) {
    expect({file});
}

void SyncJournal::save() {
    if (enabled_) {
        journal::write(file_, json{{"subcrates", subcrates_}, {"creating", noted_}});
    }
}

FinishedJournals finish_interrupted_runs(const Settings& cfg, AppState& state,
                                         const std::function<void(const AppState&)>& save) {
    const std::string subcrates = serato_subcrates(cfg);
    std::error_code ec;
    if (subcrates.empty() || !fs::is_directory(paths::to_fs(subcrates), ec)) {
        return {};
    }
    // Kept to tell at the end whether anything needs saving.
    const AppState before = state;
    FinishedJournals done;
    // The restore goes first because it replaces the manifest outright; crates adopted before it
    // would be lost from the list.
    if (auto restored = finish_interrupted_restore(cfg, state)) {
        done.push_back(std::move(*restored));
    }
    const std::string sync_file = journal::file_for(subcrates, "sync");
    if (const auto record = journal::read_unfinished(sync_file)) {
        adopt_created_crates(subcrates, state, *record);
        done.push_back(sync_file);
    }
    std::size_t removed = platform::remove_abandoned_temporaries(paths::to_fs(subcrates));
    for (const char* kind : {"sync", "restore"}) {
        removed += platform::remove_abandoned_temporaries_of(
            paths::to_fs(journal::file_for(subcrates, kind)));
    }
    if (removed > 0) {
        journal_log().info("removed {} unfinished write(s) of an interrupted run", removed);
    }
    // With an unchanged state there is nothing to save, and the journals can go at once, even when
    // no save was given.
    if (state != before) {
        if (!save) {
            return done; // the caller saves, then removes them
        }
        try {
            save(state);
        } catch (const std::exception& e) {
            journal_log().error("state not saved after an interrupted run was finished: {}",
                                e.what());
            // The journals stay on disk, so if this process ends before a later save works, the
            // next run can do the same again.
            return done;
        }
    }
    for (const auto& file : done) {
        journal::remove(file);
    }
    return {};
}

void remove_finished_journals(const Settings& cfg, const FinishedJournals& finished) {
    for (const auto& file : finished) {
        journal::remove(file);
    }
    const std::string own = journal::file_for(serato_subcrates(cfg), "sync");
    try {
        const json record = json::parse(platform::read_file(paths::to_fs(own)));
        // The journal at this path may belong to another process, and removing that one would lose
        // its record of crates being created.
        if (record.is_object() && writer_of(record) == platform::current_process_id()) {
            journal::remove(own);
        }
    } catch (const std::exception&) {
        // none, or not ours to remove
    }
}

} // namespace tolvane
