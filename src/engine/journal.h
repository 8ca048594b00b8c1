#pragma once
// Records on disk of work that changes the Subcrates folder: written before the work's first
// change, removed once the state holds its result, so that whatever a run ended half-way leaves
// is finished or undone by the next run before it plans. A sync records the crates it is about
// to create (a crash must not leave them looking like the DJ's own, which no sync touches); a
// restore records its moves (engine/restore.h). Each lies beside the Subcrates folder it is
// about, so it never meets another library.
#include "appdata/config.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tolvane {

namespace journal {

// The journal file of `kind` ("sync", "restore") for the Subcrates folder `subcrates`.
std::string file_for(const std::string& subcrates, const std::string& kind);
// Writes `record` (with this process's id added) whole and on the disk before it returns.
void write(const std::string& file, nlohmann::ordered_json record);
// The record of a run that has ended (or of an earlier run of this process: its crate-folder
// changes come one at a time); nothing when there is none or its writer still runs. A file that
// is no record is logged and removed.
std::optional<nlohmann::ordered_json> read_unfinished(const std::string& file);
// Removes the journal file; failures are ignored (the next run finds it finished).
void remove(const std::string& file);

} // namespace journal

// The crates a sync creates, recorded as the program's before any of them is written. Without
// `enabled` (a library that is not the program's own) nothing is recorded.
class SyncJournal {
public:
    // `recorded`: the crate files the saved state already lists as the program's.
    SyncJournal(const Settings& cfg, bool enabled, const std::vector<std::string>& recorded);
    // The crates the run is about to create, recorded in one write.
    void expect(const std::vector<std::string>& files);
    // Right before `file` is written: recorded first, unless it is already.
    void before_writing(const std::string& file);

private:
    void save();

    std::string file_;
    std::string subcrates_;
    bool enabled_;
    std::set<std::string> recorded_; // in the saved state or in the journal
    std::vector<std::string> noted_; // in the journal, in the order given
};

// Journals whose work is done and whose result is in the state in memory: removed once that
// state is saved (remove_finished_journals).
using FinishedJournals = std::vector<std::string>;

// Finishes or undoes what a run ended half-way left in `cfg`'s library: a restore's moves (and
// the manifest it brings), the crates a sync had created (taken into the manifest), temporaries
// of crate writes. Saves the state with `save` when it changed (a failed save is logged; the
// change stays in `state`) and removes the journals once saved. Answers the journals that are
// done but not yet removed (no save given, or it failed). Throws when an interrupted restore
// can be neither finished nor undone: nothing may be planned on a half-restored folder.
FinishedJournals finish_interrupted_runs(const Settings& cfg, AppState& state,
                                         const std::function<void(const AppState&)>& save);

// After the state is saved: removes the finished journals and the journal of this process's own
// sync of `cfg`'s library.
void remove_finished_journals(const Settings& cfg, const FinishedJournals& finished);

} // namespace tolvane
