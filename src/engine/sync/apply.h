#pragma once
// Making the Subcrates folder match a plan: changed crates written, equal ones left alone, stale
// managed crates deleted, a snapshot first whenever anything will change.
#include "appdata/config.h"
#include "engine/sync/decider.h"
#include "engine/sync/plan.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace tolvane {

// Told about every crate of an apply. Actions: "create", "update", "skip", "delete", "error";
// the message comes only with "error".
class SyncObserver {
public:
    virtual ~SyncObserver() = default;
    virtual void on_crate(const std::string& crate_file, const std::string& action, int tracks,
                          int index, int total, const std::string& message) = 0;
    // Called once the run's snapshot is recorded in the state, before any crate changes: the
    // place to save the state, so that a run cut short still lists its backup.
    virtual void on_snapshot(const AppState& /*state*/) {}
    // A planned crate whose file the program did not make was kept as the DJ's own (it had no
    // on_crate call); `folder` is the music folder that gives the planned crate, or "".
    virtual void on_own_crate_kept(const std::string& /*crate_file*/,
                                   const std::string& /*folder*/) {}
};

class NullObserver final : public SyncObserver {
public:
    void on_crate(const std::string&, const std::string&, int, int, int,
                  const std::string&) override {}
};

// Passes every crate on to `next` (when given) and hands the state to `save` as soon as the
// run's snapshot is recorded, so a run cut short still lists its backup.
class SavesStateAtSnapshot final : public SyncObserver {
public:
    SavesStateAtSnapshot(SyncObserver* next, std::function<void(const AppState&)> save)
        : next_(next), save_(std::move(save)) {}
    void on_crate(const std::string& crate_file, const std::string& action, int tracks, int index,
                  int total, const std::string& message) override {
        if (next_ != nullptr) {
            next_->on_crate(crate_file, action, tracks, index, total, message);
        }
    }
    void on_snapshot(const AppState& state) override { save_(state); }
    void on_own_crate_kept(const std::string& crate_file, const std::string& folder) override {
        if (next_ != nullptr) {
            next_->on_own_crate_kept(crate_file, folder);
        }
    }

private:
    SyncObserver* next_;
    std::function<void(const AppState&)> save_;
};

// Applies the plan and updates the state's manifest (the caller saves the state). Answers the
// snapshot taken during the run, if any. A caller that has just read the folder's crates (for
// the printed plan) passes them, so an unchanged library is read once.
// No stale crate is deleted when `keep_stale` is set (the plan was built while a music folder
// was missing or could not be read) or when a configured music folder is missing now; a clean
// rebuild is then refused with std::runtime_error before anything changes. A crate a clean
// rebuild cannot delete stays in the manifest. Without `snapshots` (a library that is not the
// program's own) no snapshot is taken and the program's builds are left alone.
// `stop`, when it answers true before a crate, ends the run there: the crates done so far are
// in the manifest, the rest waits for the next sync.
// Callers go through run_sync (engine/sync/run.h), which decides `keep_stale`.
std::optional<std::string> apply_plan(const Settings& cfg, const CratePlan& plan, AppState& state,
                                      bool clean = false, SyncObserver* observer = nullptr,
                                      BaseDecider* decider = nullptr,
                                      const ExistingCrates* read_before = nullptr,
                                      bool keep_stale = false, bool snapshots = true,
                                      const std::function<bool()>& stop = {});

} // namespace tolvane
