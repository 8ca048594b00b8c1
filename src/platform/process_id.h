#pragma once

namespace tolvane::platform {

// This process's identifier.
unsigned long current_process_id();

} // namespace tolvane::platform
