#pragma once
// Every question a sync, a restore or the drive monitor may put to the user. The base answers
// ask nobody; interactive deciders override them.
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

struct CollisionLoser {
    std::string name;
    int tracks = 0;
    std::optional<std::string> folder_path; // none for a Sets crate or a renamed crate
};

// Crate names of one plan that differ only by letter case.
struct CollisionRecord {
    std::string winner; // most tracks
    int winner_tracks = 0;
    std::vector<CollisionLoser> losers;
};

// The action word, then its details: ("keep"), ("skip", crate), ("rename_crate", crate, new
// name), ("rename_disk", crate, new folder name). Details may be null.
using CollisionDecision = std::vector<std::optional<std::string>>;

class BaseDecider {
public:
    virtual ~BaseDecider() = default;

    virtual CollisionDecision resolve_collision(const CollisionRecord& collision) {
        return {std::string("keep"), collision.winner};
    }
    // True merges the Sets crate into the target crate and drops it.
    virtual bool confirm_merge_drop(const std::string& /*sets_crate*/,
                                    const std::string& /*target_crate*/) {
        return true;
    }
    // A sync of the calling thread begins: answers given for the rest of a sync are forgotten.
    virtual void begin_sync() {}
    // True deletes the stale crate file.
    virtual bool confirm_delete(const std::string& /*crate_file*/) { return true; }
    // True wipes the existing crate files and rebuilds.
    virtual bool confirm_clean(int /*existing_crate_files*/) { return true; }
    // "wait", "sync" or "cancel".
    virtual std::string serato_running() { return "wait"; }
    // Closes an open Serato question whose answer no longer matters; its serato_running call
    // then returns the default. Never blocks. Deciders that ask nobody have nothing to close.
    virtual void withdraw_serato_question() {}
    // "mirror", "skip" or "skip_all".
    virtual std::string allow_drive(const std::string& /*drive_letter*/) { return "mirror"; }
    // True replaces a crate file the program did not make with the planned crate of that name,
    // which `folder` gives ("" when not known); false keeps the DJ's own.
    virtual bool replace_own_crate(const std::string& /*crate_file*/,
                                   const std::string& /*folder*/) {
        return false;
    }
};

} // namespace tolvane
