#include "appdata/library_lock.h"

#include "appdata/config.h"
#include "appdata/logging.h"
#include "base/paths.h"
#include "platform/file_lock.h"

#include <memory>
#include <mutex>

namespace tolvane {

namespace {

// This process's hold on the lock file: taken by the first of its nested holds, let go by the
// last. Never destroyed, so a thread still holding it at exit finds it whole.
struct ProcessHold {
    std::recursive_mutex turn; // one thread of the process at a time
    int depth = 0;             // nested holds of the thread that has the turn
    std::unique_ptr<platform::FileLock> file;
};

ProcessHold& process_hold() {
    static ProcessHold* hold = new ProcessHold;
    return *hold;
}

} // namespace

std::string library_lock_path() {
    return paths::native.join(app_dir(), "library.lock");
}

LibraryLock::LibraryLock() {
    ProcessHold& hold = process_hold();
    std::unique_lock turn(hold.turn);
    if (hold.depth == 0) {
        auto file = std::make_unique<platform::FileLock>(paths::to_fs(library_lock_path()));
        if (!file->try_lock()) {
            logging::get("tolvane").info(kLibraryBusyMessage);
            file->lock();
        }
        hold.file = std::move(file);
    }
    ++hold.depth;
    turn.release(); // kept until the destructor
}

LibraryLock::~LibraryLock() {
    ProcessHold& hold = process_hold();
    if (--hold.depth == 0) {
        hold.file.reset();
    }
    hold.turn.unlock();
}

} // namespace tolvane
