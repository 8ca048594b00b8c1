/*
 * Checks the helpers for UTF-8 text: lowercasing, trimming, validity, character classes, lists and
 * whole numbers. Characters beyond ASCII are written as byte escapes, so the expected bytes do not
 * depend on how the source is encoded. Spaces and digits are classified by Unicode, yet the number
 * parser reads ASCII digits alone while accepting Unicode spaces around them. Parsing gives an
 * optional, which keeps a typed 0 apart from text that is no number.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::text {
namespace {

TEST(Text, LowerIsUnicodeAware) {
    // The literals with \xff are split because a hex escape takes in every hex digit after it:
    // written together, the B would become part of the escape.
    const std::pair<std::string, std::string> cases[] = {
        {"House", "house"},
        {"CAF\xc3\x89", "caf\xc3\xa9"},                           // CAFÉ
        {"\xce\xa3\xce\x9f\xce\xa6", "\xcf\x83\xce\xbf\xcf\x86"}, // ΣΟΦ
        {"\xd0\x94\xd0\x96", "\xd0\xb4\xd0\xb6"},                 // ДЖ
        {"A\xff"
         "B",
         "a\xff"
         "b"}, // invalid bytes are kept
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(lower(in), out) << in;
    }
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
    // Spaces inside the text stay; just the ends are cut. The no-break space takes two bytes and
    // the ideographic space three, so trimming has to work on whole characters and not on bytes.
    const std::pair<std::string, std::string> cases[] = {
        {" Temp ", "Temp"},
        {"\t\n x y \r", "x y"},
        {"\xc2\xa0Temp\xe3\x80\x80", "Temp"}, // no-break space, ideographic space
        {"   ", ""},
        {"_x", "_x"},
        {"\xe2\x80\x8bx", "\xe2\x80\x8bx"}, // zero width space is not white space
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(trim(in), out) << in;
    }
}

TEST(Text, Utf8Validity) {
    EXPECT_TRUE(is_valid_utf8("plain"));
    EXPECT_TRUE(is_valid_utf8("\xf0\x9f\x8e\xb5"));
    // The byte 0xff occurs nowhere in UTF-8, and 0xc3 in the next check opens a two-byte character
    // whose second byte is absent.
    EXPECT_FALSE(is_valid_utf8("\xff"));
    EXPECT_FALSE(is_valid_utf8("\xc3"));
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80")); // an encoded surrogate
}

TEST(Text, DigitsAndSpacesInTheUnicodeSense) {
    EXPECT_TRUE(is_decimal_digit('7'));
    // The argument is a code point, not a byte: this value would not fit in one.
    EXPECT_TRUE(is_decimal_digit(0x0663));  // ARABIC-INDIC DIGIT THREE
    EXPECT_FALSE(is_decimal_digit(0x00B2)); // superscript two is not Nd
    EXPECT_TRUE(is_space(0x2003));
    EXPECT_FALSE(is_space('x'));
}

} // namespace
TEST(Text, SplitListDropsEmptyPiecesAndKeepsCase) {
    struct Case {
        const char* text;
        std::vector<std::string> pieces;
    };
    // The text is cut at commas, each piece is trimmed, and what is then empty is dropped. "c, D,,
    // e " gives "c", " D", "" and " e ", and so three pieces. Spaces within a piece stay, as in
    // "Serato DJ Pro".
    const std::vector<Case> cases = {
        {"c, D,, e ", {"c", "D", "e"}},
        {"   ", {}},
        {"", {}},
        {",,", {}},
        {",,, ,", {}},
        {"Serato DJ Pro, Serato DJ Lite", {"Serato DJ Pro", "Serato DJ Lite"}},
        {" x ", {"x"}},
        {" c , d ,,", {"c", "d"}},
        {"E,F", {"E", "F"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::split_list(c.text), c.pieces) << '"' << c.text << '"';
    }
}

TEST(Text, JoinPutsTheGlueBetweenItems) {
    EXPECT_EQ(text::join({}, ", "), "");
    EXPECT_EQ(text::join({"a"}, ", "), "a");
    EXPECT_EQ(text::join({"House", "house"}, " vs "), "House vs house");
    // The glue goes by position, not content, so joining does not undo split_list, which would
    // drop the empty piece.
    EXPECT_EQ(text::join({"", "b"}, ", "), ", b") << "empty items keep their place";
}

TEST(Text, WholeNumbersAsTyped) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    // After trimming, the whole text must be at most one sign and then one or more digits.
    // Anything left over makes it no number: 12a does not give 12, nor 1.5 give 1. Leading zeros
    // do not switch to octal, so 007 is 7.
    const Case cases[] = {
        {"30", 30},
        {"  30 \t", 30},
        {"\xc2\xa0"
         "42\xe3\x80\x80",
         42}, // no-break and ideographic spaces around
        {"+7", 7},
        {"-3", -3},
        {"0", 0},
        {"-0", 0},
        {"007", 7},
        {"12a", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"- 5", std::nullopt},
        {"+-5", std::nullopt},
        {"-+5", std::nullopt},
        {"--5", std::nullopt},
        {"++5", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"1 000", std::nullopt},
        {"\xd9\xa3", std::nullopt}, // an Arabic-Indic three: only ASCII digits are read
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_whole_number(c.text), c.value) << '"' << c.text << '"';
    }
}

// Both ends of the 64-bit range are numbers; one step past either end is none, never a wrapped
// or clamped value.
TEST(Text, WholeNumbersAtTheEndsOfTheRange) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    // The negative end reaches one further: 9223372036854775808 is a number with a minus and none
    // without it. Length cannot decide either, since the row with three leading zeros has 22
    // digits and is still the maximum.
    const Case cases[] = {
        {"9223372036854775807", max},
        {"+9223372036854775807", max},
        {" 9223372036854775806 ", max - 1},
        {"-9223372036854775808", min},
        {"-9223372036854775807", min + 1},
        {"0009223372036854775807", max},
        {"9223372036854775808", std::nullopt},
        {"+9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"18446744073709551615", std::nullopt}, // the largest unsigned: would wrap to -1
        {"18446744073709551616", std::nullopt}, // would wrap to 0
        {"99999999999999999999", std::nullopt},
        {"-99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_whole_number(c.text), c.value) << '"' << c.text << '"';
    }
}

} // namespace tolvane::text
