#pragma once
// How often a text holds a part: a line a program should print or log once, or not at all.
#include <string>

namespace tolvane::testing {

inline int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

} // namespace tolvane::testing
