#pragma once
// The log's account of an apply, so the log file answers "where did my crate go?": one line per
// crate created, updated, deleted or failed, and one line counting the crates kept unchanged
// (naming them would bury the changes of a large library, run after run). Every call is passed
// on unchanged.
#include "engine/sync/apply.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tolvane {

class LoggingObserver final : public SyncObserver {
public:
    // `next` may be absent; it then receives nothing.
    explicit LoggingObserver(SyncObserver* next = nullptr) : next_(next) {}

    void on_crate(const std::string& crate_file, const std::string& action, int tracks, int index,
                  int total, const std::string& message) override;
    void on_snapshot(const AppState& state) override;
    // Logged as a warning, since the folder's crate is not written.
    void on_own_crate_kept(const std::string& crate_file, const std::string& folder) override;

    // Logs how many crates were kept unchanged so far, in one line, and starts counting again.
    void log_kept();

    // (crate file, system message) of every crate that could not be written or deleted.
    std::vector<std::pair<std::string, std::string>> failures() const;
    // (crate file, music folder or "") of every crate kept as the DJ's own.
    std::vector<std::pair<std::string, std::string>> own_kept() const;

private:
    SyncObserver* next_;
    mutable std::mutex mutex_;
    int kept_ = 0;
    std::vector<std::pair<std::string, std::string>> failures_;
    std::vector<std::pair<std::string, std::string>> own_kept_;
};

} // namespace tolvane
