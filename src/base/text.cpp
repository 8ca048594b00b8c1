/*
 * Decodes, lower-cases, trims, splits and parses UTF-8 text held in byte strings. Multi-byte
 * characters are decoded by next_code_point, which moves the caller's position past each one. trim
 * asks is_space about every code point, and split_list and parse_whole_number rely on trim before
 * they judge a piece. No state is kept between calls; trim returns a view into its argument, so
 * that text must outlive the result.
 */
#include "base/text.h"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <system_error>

namespace tolvane::text {

std::int32_t next_code_point(std::string_view s, std::size_t& pos) {
    utf8proc_int32_t cp = -1;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                                    static_cast<utf8proc_ssize_t>(s.size() - pos), &cp);
    // Callers must check that pos is inside the text: at its end utf8proc reports 0 bytes, and pos
    // would still step past the end.
    if (n <= 0) {
        ++pos;
        return -1;
    }
    pos += static_cast<std::size_t>(n);
    return cp;
}

void append_utf8(std::string& out, std::int32_t cp) {
    // Four bytes hold the longest UTF-8 form. For a negative value or one past U+10FFFF utf8proc
    // writes 0 bytes, and nothing is appended.
    utf8proc_uint8_t buf[4];
    const auto n = utf8proc_encode_char(cp, buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t pos = 0; pos < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[pos]);
        if (c < 0x80) {
            ++pos;
            continue;
        }
        if (next_code_point(s, pos) < 0) {
            return false;
        }
    }
    return true;
}

std::string lower(std::string_view s) {
    // Most names are ASCII: lowered in one pass, without a character-by-character append.
    std::string out(s);
    std::size_t pos = 0;
    for (; pos < out.size(); ++pos) {
        const unsigned char c = static_cast<unsigned char>(out[pos]);
        if (c >= 0x80) {
            break;
        }
        if (c >= 'A' && c <= 'Z') {
            out[pos] = static_cast<char>(c + 32);
        }
    }
    if (pos == out.size()) {
        return out;
    }
    // Only the lowered ASCII start is kept ("caf" of "CAFÉ"); the rest is appended from s, as a
    // mapping may change the byte length: the Kelvin sign takes three bytes, its "k" one.
    out.resize(pos);
    while (pos < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[pos]);
        if (c < 0x80) {
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c));
            ++pos;
            continue;
        }
        const std::size_t start = pos;
        const std::int32_t cp = next_code_point(s, pos);
        if (cp < 0) {
            out.push_back(s[start]);
        } else {
            append_utf8(out, utf8proc_tolower(cp));
        }
    }
    return out;
}

bool is_space(std::int32_t cp) {
    if (cp < 0) {
        return false;
    }
    // The control characters here are tested by number because their Unicode category is not one
    // of the separators looked for below.
    if ((cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || (cp >= 0x1C && cp <= 0x1F)) {
        return true;
    }
    if (cp < 0x80) {
        return false;
    }
    const auto cat = utf8proc_category(cp);
    return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL ||
           cat == UTF8PROC_CATEGORY_ZP;
}

bool is_decimal_digit(std::int32_t cp) {
    if (cp < 0) {
        return false;
    }
    if (cp < 0x80) {
        return cp >= '0' && cp <= '9';
    }
    return utf8proc_category(cp) == UTF8PROC_CATEGORY_ND;
}

std::string_view trim(std::string_view s) {
    // These start crossed over, so text of white space alone ends with begin >= end and gives an
    // empty view. For "  a b " begin becomes 2 and end 5. An invalid byte is no white space and is
    // kept.
    std::size_t begin = s.size();
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < s.size();) {
        const std::size_t start = pos;
        if (!is_space(next_code_point(s, pos))) {
            begin = std::min(begin, start);
            end = pos;
        }
    }
    return begin < end ? s.substr(begin, end - begin) : std::string_view();
}

std::string join(const std::vector<std::string>& items, std::string_view glue) {
    std::string out;
    for (const auto& item : items) {
        // Compares addresses, not contents, so an item equal to the first still gets its glue.
        if (&item != &items.front()) {
            out += glue;
        }
        out += item;
    }
    return out;
}

std::vector<std::string> split_list(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Ends because the last piece sets start to size + 1.
    while (start <= text.size()) {
        const auto comma = text.find(',', start);
        const auto end = comma == std::string_view::npos ? text.size() : comma;
        const auto piece = trim(text.substr(start, end - start));
        if (!piece.empty()) {
            pieces.emplace_back(piece);
        }
        start = end + 1;
    }
    return pieces;
}

std::optional<std::int64_t> parse_whole_number(std::string_view text) {
    std::string_view s = trim(text);
    // from_chars reads a minus sign itself but not a plus, and after a plus no second sign.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        // Without this "+-5" would lose its plus and be read as -5.
        if (!s.empty() && s.front() == '-') {
            return std::nullopt;
        }
    }
    std::int64_t value = 0;
    const char* end = s.data() + s.size();
    const auto [stop, ec] = std::from_chars(s.data(), end, value);
    if (ec != std::errc() || stop != end) {
        return std::nullopt; // not digits, or out of range
    }
    return value;
}

} // namespace tolvane::text
