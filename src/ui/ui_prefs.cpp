/*
 * Reads saved JSON values back into a window size, a tab index and a sort order. Each reader
 * checks the type and range of its value before converting it, and answers an empty optional when
 * a check fails. The readers share no state and need no order of calls.
 */
#include "ui/ui_prefs.h"

#include "base/text.h"

#include <algorithm>
#include <array>

namespace tolvane::ui {

std::optional<std::pair<int, int>> parse_window_size(const nlohmann::ordered_json& value,
                                                     std::pair<int, int> minsize) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    const std::string lowered = text::lower(value.get<std::string>());
    const auto x = lowered.find('x');
    if (x == std::string::npos) {
        return std::nullopt;
    }
    // A second x ends the height and the rest is ignored: in "900x600x2" the marks are at 3 and 7,
    // so three characters, "600", are parsed.
    const auto second_end = lowered.find('x', x + 1);
    const auto width = text::parse_whole_number(lowered.substr(0, x));
    const auto height = text::parse_whole_number(lowered.substr(
        x + 1, second_end == std::string::npos ? std::string::npos : second_end - x - 1));
    if (!width || !height) {
        return std::nullopt;
    }
    // Raising comes before the limit check: with a 720 x 460 minimum, "100x100" becomes 720 x 460,
    // while "5000x100" is refused. Exactly 4000 x 3000 passes.
    const std::int64_t w = std::max<std::int64_t>(*width, minsize.first);
    const std::int64_t h = std::max<std::int64_t>(*height, minsize.second);
    if (w > 4000 || h > 3000) {
        return std::nullopt;
    }
    return std::pair<int, int>{static_cast<int>(w), static_cast<int>(h)};
}

std::optional<int> saved_tab(const nlohmann::ordered_json& value) {
    if (!value.is_number_integer()) {
        return std::nullopt;
    }
    // Compared at 64 bits, so 4294967297 is refused rather than narrowed to tab 1.
    const auto tab = value.get<std::int64_t>();
    if (tab < 0 || tab >= TAB_COUNT) {
        return std::nullopt;
    }
    return static_cast<int>(tab);
}

namespace {

// The truth of a JSON value as the saved direction: false, 0, "", null and empties are false.
bool truthy(const nlohmann::ordered_json& v) {
    if (v.is_boolean()) {
        return v.get<bool>();
    }
    if (v.is_number()) {
        return v.get<double>() != 0;
    }
    if (v.is_string() || v.is_array() || v.is_object()) {
        return !v.empty();
    }
    return false;
}

} // namespace

std::optional<SortOrder> saved_sort(const nlohmann::ordered_json& value) {
    static const std::array<const char*, 4> columns = {"name", "tracks", "status", "note"};
    // The order matters: indexing a const JSON array past its end is undefined, so the size is
    // checked before value[0].
    if (!value.is_array() || value.size() != 2 || !value[0].is_string()) {
        return std::nullopt;
    }
    const auto column = value[0].get<std::string>();
    if (std::find(columns.begin(), columns.end(), column) == columns.end()) {
        return std::nullopt;
    }
    // The direction may be of another type than boolean: ["tracks", 0] gives ascending = false.
    return SortOrder{column, truthy(value[1])};
}

} // namespace tolvane::ui
