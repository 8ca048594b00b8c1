#pragma once
// One writer of the library at a time, across every process of the machine. Whatever writes
// crates, snapshots or the state holds it from the moment it reads what it will change until it
// has saved, and reads the state again once it holds it, so no run saves a stale record over a
// newer one. It is never held while the DJ is asked something: a question may wait for ever, and
// a command-line run must not wait with it.
//
// The lock is a file in the application folder, locked with the system's own file lock, which
// the system lets go when a process ends, however it ends. Within one process the thread that
// holds it may take it again (a save inside a sync); other threads wait their turn.
#include <string>

namespace tolvane {

// Logged once by a run that finds another process writing.
inline constexpr const char* kLibraryBusyMessage = "another Tolvane run is writing; waiting\u2026";

class LibraryLock {
public:
    // Waits until no other run writes. Throws std::system_error when the lock file cannot be
    // opened or locked.
    LibraryLock();
    ~LibraryLock();
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;
};

// The lock file's path in the application folder.
std::string library_lock_path();

} // namespace tolvane
