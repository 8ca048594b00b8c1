#pragma once
// Unicode helpers over UTF-8 text: lower-casing (so "Café" and "CAFÉ" compare equal, as on a
// Windows folder), white space, validity, and code point iteration.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::text {

// Decodes the code point at `pos` and advances `pos`; an invalid byte yields -1 and moves one on.
std::int32_t next_code_point(std::string_view s, std::size_t& pos);
void append_utf8(std::string& out, std::int32_t cp);

bool is_valid_utf8(std::string_view s);

// Unicode simple lower-case mapping of every code point; invalid bytes are kept as they are.
std::string lower(std::string_view s);

// True for code points that count as white space (Unicode White_Space).
bool is_space(std::int32_t cp);
// True for code points of the decimal-digit category (Nd).
bool is_decimal_digit(std::int32_t cp);

// `s` without the white space at either end.
std::string_view trim(std::string_view s);

// The items with `glue` between each two: {"a", "b"}, ", " -> "a, b".
std::string join(const std::vector<std::string>& items, std::string_view glue);

// A comma-separated list as a person types it: "c, D,, e " -> c, D, e. Split at every comma,
// white space around each piece dropped, empty pieces left out, letter case kept.
std::vector<std::string> split_list(std::string_view text);

// A whole number as a person types it: decimal digits with one optional sign, white space around
// allowed ("  -12 " -> -12). Anything else, and a number outside the 64-bit range, is no whole
// number: it never wraps or saturates.
std::optional<std::int64_t> parse_whole_number(std::string_view text);

} // namespace tolvane::text
