#pragma once
// Recursive observation of a folder tree on a thread of its own: one callback per change to any
// file or folder below it (created, deleted, modified, moved; for a move, the old path too).
// Windows: ReadDirectoryChangesW. Elsewhere: inotify with a watch on every sub-folder, added as
// folders appear.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tolvane::platform {

class ChangeObserver {
public:
    virtual ~ChangeObserver() = default;
    // Asks the thread to stop; returns at once.
    virtual void stop() = 0;
    // Waits at most `limit` for the thread to end; true when it has.
    bool join(std::chrono::milliseconds limit);
    // True once the folder watched is no longer there to watch: deleted, moved away, its file
    // system unmounted, or another folder put at its path. Its changes are no longer reported
    // then. Callable from any thread.
    virtual bool lost() { return false; }

protected:
    // The observer's thread calls this as the last thing it does.
    void finished();

private:
    std::mutex done_mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
};

using ChangeCallback = std::function<void(const std::string& path)>;

// Starts observing `root`. Throws std::system_error when the system refuses the folder.
std::unique_ptr<ChangeObserver> observe_tree(const std::string& root, ChangeCallback on_change);

} // namespace tolvane::platform
