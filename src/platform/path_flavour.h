#pragma once
// Which path rules the running system follows.
#include "paths.h"

namespace tolvane::paths {
#ifdef _WIN32
namespace native = win;
#else
namespace native = posix;
#endif
} // namespace tolvane::paths
