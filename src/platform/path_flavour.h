#pragma once
// Which path rules the running system follows.
#include "base/paths.h"

namespace tolvane::paths {
#ifdef _WIN32
inline constexpr const PathRules& native = win;
#else
inline constexpr const PathRules& native = posix;
#endif
} // namespace tolvane::paths
