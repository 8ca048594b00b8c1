/*
 * Logs what happens to each crate, collects failures and kept own crates for later reading, and
 * hands every call to the next observer. Unchanged crates only raise a counter, which reaches the
 * log when log_kept is called, so that call belongs after the crates are done. The two lists are
 * never emptied and grow for as long as the observer lives. One mutex guards the counter and both
 * lists.
 */
#include "engine/sync/crate_log.h"

#include "appdata/logging.h"
#include "base/text.h"
#include "engine/sync/own_crates.h"

#include <utility>

namespace tolvane {

namespace {

logging::Logger& crate_log() {
    return logging::get("tolvane.sync");
}

std::string counted(int tracks) {
    return " (" + std::to_string(tracks) + " tracks)";
}

} // namespace

void LoggingObserver::on_crate(const std::string& crate_file, const std::string& action, int tracks,
                               int index, int total, const std::string& message) {
    if (action == "create") {
        crate_log().info("crate created: {}{}", crate_file, counted(tracks));
    } else if (action == "update") {
        crate_log().info("crate updated: {}{}", crate_file, counted(tracks));
    } else if (action == "skip") {
        std::lock_guard lock(mutex_);
        ++kept_;
    } else if (action == "delete") {
        crate_log().info("crate deleted: {}", crate_file);
    } else if (action == "error") {
        crate_log().error("crate failed: {}: {}", crate_file, message);
        std::lock_guard lock(mutex_);
        failures_.emplace_back(crate_file, message);
    }
    // The lock is released by now, so the next observer may call failures() or own_kept() without
    // a deadlock.
    if (next_ != nullptr) {
        next_->on_crate(crate_file, action, tracks, index, total, message);
    }
}

void LoggingObserver::on_snapshot(const AppState& state) {
    if (next_ != nullptr) {
        next_->on_snapshot(state);
    }
}

void LoggingObserver::on_own_crate_kept(const std::string& crate_file, const std::string& folder) {
    crate_log().warn(own_crate_kept(crate_file, folder));
    {
        std::lock_guard lock(mutex_);
        own_kept_.emplace_back(crate_file, folder);
    }
    if (next_ != nullptr) {
        next_->on_own_crate_kept(crate_file, folder);
    }
}

void LoggingObserver::log_kept() {
    int kept = 0;
    {
        std::lock_guard lock(mutex_);
        // Read and reset under one lock, so a crate skipped at the same moment is counted in the
        // next line instead of being lost.
        std::swap(kept, kept_);
    }
    if (kept == 0) {
        return;
    }
    crate_log().info("crates kept unchanged: {}", kept);
}

std::vector<std::pair<std::string, std::string>> LoggingObserver::failures() const {
    std::lock_guard lock(mutex_);
    // The copy is made while the lock is held, so the caller can go through it while crates are
    // still being reported.
    return failures_;
}

std::vector<std::pair<std::string, std::string>> LoggingObserver::own_kept() const {
    std::lock_guard lock(mutex_);
    return own_kept_;
}

} // namespace tolvane
