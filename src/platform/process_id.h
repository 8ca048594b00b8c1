#pragma once
// This process and others, by their system identifier.

namespace tolvane::platform {

// This process's identifier.
unsigned long current_process_id();

// True while a process with this identifier runs (or cannot be told apart from one that does).
bool process_running(unsigned long id);

} // namespace tolvane::platform
