#pragma once
// The window's saved preferences (the settings key "ui"): the rules for reading them back, kept
// apart from the widgets so they are checked without a window.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>

namespace tolvane::ui {

inline constexpr int MIN_WIDTH = 720;
inline constexpr int MIN_HEIGHT = 460;
inline constexpr int TAB_COUNT = 4;

// "900x600" (any case, blanks around the numbers) -> (width, height), each raised to its minimum;
// nothing for a value that is not text, has no second number, or is larger than 4000 x 3000.
std::optional<std::pair<int, int>> parse_window_size(const nlohmann::ordered_json& value,
                                                     std::pair<int, int> minsize);

// The saved tab index when it is an integer naming one of the tabs.
std::optional<int> saved_tab(const nlohmann::ordered_json& value);

struct SortOrder {
    std::optional<std::string> column;
    bool ascending = true;
};
// The saved sort: a list of exactly two, a column name of the Sync table, then its direction.
std::optional<SortOrder> saved_sort(const nlohmann::ordered_json& value);

} // namespace tolvane::ui
