#include "engine/restore.h"

#include "appdata/library_lock.h"
#include "appdata/logging.h"

#include <exception>
#include <optional>

namespace tolvane {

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
        const SnapshotEntry restored = restore_snapshot(cfg, state, build, persist);
        persist(state);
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
