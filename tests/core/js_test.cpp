/*
 * Holds the text and number helpers to JavaScript's rules, and to the places where their results
 * differ from it, such as integers beyond signed 64 bits or numbers written without an exponent.
 * Nearly every test is a table of inputs and expected results run through one loop, with the input
 * printed on failure, so a new edge case is one more row. Texts are UTF-8: valid exotic characters
 * come from a small helper, malformed ones from raw byte escapes. The parsing and number-writing
 * tests meet in a round trip, where written text must read back as the same double.
 */
#include "core/js.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nb {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// UTF-8 of one code point, for building texts with exotic characters.
std::string u8(char32_t c) {
    // For example, 0x1F600 becomes the four bytes F0 9F 98 80.
    std::string out;
    utf8_append(out, c);
    return out;
}

TEST(JsWhitespace, ExactlyTheTwentyFiveCodePoints) {
    const std::vector<char32_t> expected = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0xA0,
                                            0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005,
                                            0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029,
                                            0x202F, 0x205F, 0x3000, 0xFEFF};
    std::vector<char32_t> found;
    // Walking every value in rising order catches extra matches as well as missing ones, and lets
    // the result be compared directly with the sorted list.
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (is_js_whitespace(c)) found.push_back(c);
    }
    EXPECT_EQ(found, expected);
    // These look like white space or once counted as such, but JavaScript does not treat them so.
    // The cast makes a failure print the number.
    for (char32_t c : {0x85, 0x180E, 0x200B}) EXPECT_FALSE(is_js_whitespace(c)) << std::uint32_t{c};
}

TEST(JsWhitespace, TrimAndSkipWalkCharacters) {
    struct Case {
        std::string in, trimmed, skipped;
    };
    // Trimming works on both ends, skipping on the front only, so the second result keeps its
    // trailing white space. Text that is all white space leaves nothing in either.
    const std::vector<Case> cases = {
        {u8(0xA0) + " a b " + u8(0x3000), "a b", "a b " + u8(0x3000)},
        {u8(0x200B) + "x", u8(0x200B) + "x", u8(0x200B) + "x"},
        {"", "", ""},
        {" \t\n" + u8(0xFEFF) + u8(0x2028), "", ""},
        {u8(0x85) + "a" + u8(0x85), u8(0x85) + "a" + u8(0x85), u8(0x85) + "a" + u8(0x85)},
        {"  " + u8(0x1F600) + " ", u8(0x1F600), u8(0x1F600) + " "},
        // A malformed byte is a character that is not white space.
        {" \xFF ", "\xFF", "\xFF "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(js_trim(c.in), c.trimmed) << c.in;
        EXPECT_EQ(skip_js_whitespace(c.in), c.skipped) << c.in;
    }
    // Views into the argument, not copies.
    const std::string text = "  abc  ";
    // Two spaces are dropped, so the view must begin two bytes into the same buffer. A caller
    // therefore has to keep the text alive as long as the view.
    EXPECT_EQ(js_trim(text).data(), text.data() + 2);
}

TEST(JsWhitespace, CollapseKeepsEdgesAsOneReplacement) {
    struct Case {
        std::string in;
        char replacement;
        std::string out;
    };
    // A run at either end becomes one replacement instead of vanishing: U+3000 and U+2028 together
    // give a single underscore. The stray C3 byte comes out as U+FFFD. Its literal is split in two
    // because the b would otherwise be read as another hex digit of the escape.
    const std::vector<Case> cases = {
        {" a\t b ", ' ', " a b "},
        {" a\t b ", '-', "-a-b-"},
        {"", '-', ""},
        {u8(0x3000) + u8(0x2028) + "x" + u8(0x200B) + "y", '_', "_x" + u8(0x200B) + "y"},
        {"a\xC3" "b", ' ', "a" + u8(0xFFFD) + "b"},
    };
    for (const auto& c : cases) EXPECT_EQ(js_collapse_whitespace(c.in, c.replacement), c.out) << c.in;
}

TEST(JsWhitespace, SplitLikeJavaScriptRegexSplit) {
    using V = std::vector<std::string>;
    struct Case {
        std::string in;
        V out;
    };
    // A run of white space is one separator, and a separator at an edge leaves an empty string
    // beyond it. Three spaces thus give two empty strings, one on each side, while an empty text
    // gives one empty string and not an empty list.
    const std::vector<Case> cases = {
        {"a  b", {"a", "b"}},
        {" a", {"", "a"}},
        {"a ", {"a", ""}},
        {"", {""}},
        {"   ", {"", ""}},
        {"x" + u8(0xA0) + "y\t\nz", {"x", "y", "z"}},
        {"tag" + u8(0x180E) + "two", {"tag" + u8(0x180E) + "two"}},
    };
    for (const auto& c : cases) EXPECT_EQ(js_split_whitespace(c.in), c.out) << c.in;
}

TEST(JsUtf16, LengthAndTruncationNeverSplitAPair) {
    const std::string emoji = u8(0x1F600);
    // The letter is one UTF-16 unit and the emoji a surrogate pair, so 1 + 2 = 3.
    EXPECT_EQ(js_length("a" + emoji), 3u);
    EXPECT_EQ(js_length(""), 0u);
    // U+FFFF is the last code point of one unit; the two above it take a pair each: 1 + 2 + 2 = 5.
    EXPECT_EQ(js_length(u8(0xFFFF) + u8(0x10000) + u8(0x10FFFF)), 5u);
    EXPECT_EQ(js_length("\xF0\x9F\x98"), 3u);  // truncated sequence: one unit per byte

    struct Case {
        std::string in;
        std::size_t max;
        std::string out;
    };
    // With a limit of 4, three letters leave one unit and the emoji needs two, so it is dropped
    // whole and the result is only 3 long. Only pairs are kept together: a combining accent may be
    // cut from its letter. A malformed byte counts as one unit and is written as U+FFFD.
    const std::vector<Case> cases = {
        {"aaa" + emoji, 4, "aaa"},
        {"aaa" + emoji, 5, "aaa" + emoji},
        {"aaa" + emoji, 0, ""},
        {"aaa" + emoji, 100, "aaa" + emoji},
        {emoji + emoji, 3, emoji},
        {"e" + u8(0x301) + "x", 1, "e"},
        {"ab\xFF" "c", 3, "ab" + u8(0xFFFD)},
    };
    for (const auto& c : cases) {
        const std::string got = truncate_utf16_units(c.in, c.max);
        EXPECT_EQ(got, c.out) << c.in << " / " << c.max;
        EXPECT_LE(js_length(got), c.max);
    }
}

TEST(JsParseInt, MatchesJavaScriptWithinSigned64) {
    using O = std::optional<std::int64_t>;
    struct Case {
        std::string in;
        O out;
    };
    // After white space and at most one sign, digits are read up to the first other character, in
    // base ten only, so "0x1A" stops at the x and gives 0. A number out of range gives nothing
    // instead of wrapping or clamping. The range is symmetric: -9223372036854775808 would fit the
    // type but is refused like its positive counterpart.
    const std::vector<Case> cases = {
        {" 42 ", 42},
        {"-17abc", -17},
        {"+", std::nullopt},
        {"+-1", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {" \t", std::nullopt},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775807", -std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775808", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {u8(0x3000) + " 7", 7},
        {u8(0x200B) + "7", std::nullopt},
        {"0x1A", 0},
        {"007", 7},
        {"-0", 0},
        {"12px", 12},
        {"1e3", 1},
        {"3.9", 3},
        {"+5", 5},
        {"- 5", std::nullopt},
        {"\xD9\xA1", std::nullopt},  // Arabic-Indic one is not an ASCII digit
    };
    for (const auto& c : cases) EXPECT_EQ(js_parse_int(c.in), c.out) << c.in;
}

TEST(JsParseFloat, MatchesJavaScriptOnHardCases) {
    using O = std::optional<double>;
    const O none = std::nullopt;
    struct Case {
        std::string in;
        O out;
    };
    // The longest prefix that forms a number counts, so an exponent without digits is dropped and
    // "1e+-5" gives 1. Infinity must be spelled exactly. Half the smallest double lies between
    // 2.4703282292062327e-324 and 2.4703282292062328e-324, so the first falls to zero and the
    // second rounds up. The long exponents must neither overflow a counter nor be misread for
    // their leading zeros.
    const std::vector<Case> cases = {
        {"  3.25s", 3.25},
        {"-Infinity", -kInf},
        {"+Infinity", kInf},
        {"Infinityx", kInf},
        {"infinity", none},
        {"Inf", none},
        {".", none},
        {"e5", none},
        {".e5", none},
        {"-.e1", none},
        {"1e5e3", 100000.0},
        {"1E-2", 0.01},
        {"+.5", 0.5},
        {"--1", none},
        {"-", none},
        {"", none},
        {u8(0x2028), none},
        {"1.5.3", 1.5},
        {"1e", 1.0},
        {"1e+", 1.0},
        {"1e+-5", 1.0},
        {"0.1e-", 0.1},
        {"1.e+5x", 100000.0},
        {"5.e3", 5000.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"-.5e-3", -0.0005},
        {"1e400", kInf},
        {"-1e400", -kInf},
        {"1e-400", 0.0},
        {"12abc", 12.0},
        {"0x10", 0.0},
        {"nan", none},
        {"1_000", 1.0},
        {u8(0xFEFF) + u8(0x1680) + "2.5", 2.5},
        {u8(0x85) + "1", none},
        // Correct rounding at the edges of the double range.
        {"4.9e-324", 4.9406564584124654e-324},
        {"2.4703282292062328e-324", 4.9406564584124654e-324},
        {"2.4703282292062327e-324", 0.0},
        {"1.7976931348623158e308", 1.7976931348623157e308},
        {"1.7976931348623159e308", kInf},
        {"0.30000000000000004", 0.30000000000000004},
        {std::string(400, '9'), kInf},
        {"0." + std::string(400, '0') + "1", 0.0},
        {"00000000000000000000000000000001e-5", 0.00001},
        {"0e99999999999", 0.0},
        {"1e-99999999999999999999", 0.0},
        {"1e0000000000000000000000005", 100000.0},
    };
    for (const auto& c : cases) {
        const O got = js_parse_float(c.in);
        // Presence is checked first, since the values below may only be read when both sides hold
        // one. They are then compared exactly, with no tolerance.
        ASSERT_EQ(got.has_value(), c.out.has_value()) << c.in;
        if (got) {
            EXPECT_EQ(*got, *c.out) << c.in;
        }
    }
    ASSERT_TRUE(js_parse_float("-0").has_value());
    // Negative zero equals zero, so the table's comparison cannot see a lost sign; signbit can,
    // also for a negative number too small to hold.
    EXPECT_TRUE(std::signbit(*js_parse_float("-0")));
    EXPECT_TRUE(std::signbit(*js_parse_float("-1e-400")));
}

TEST(JsTruthy, FollowsJavaScriptForEveryJsonKind) {
    struct Case {
        Json value;
        bool truthy;
    };
    // Zero is listed as signed, unsigned and floating because JSON values store these as separate
    // kinds. Strings are judged by emptiness alone, so "0" and "false" are truthy, as are an empty
    // array and object.
    const std::vector<Case> cases = {
        {Json(nullptr), false},
        {Json(false), false},
        {Json(true), true},
        {Json(0), false},
        {Json(0u), false},
        {Json(0.0), false},
        {Json(-0.0), false},
        {Json(std::nan("")), false},
        {Json(1), true},
        {Json(-1), true},
        {Json(std::uint64_t{18446744073709551615u}), true},
        {Json(0.5), true},
        {Json(""), false},
        {Json(" "), true},
        {Json("0"), true},
        {Json("false"), true},
        {Json::array(), true},
        {Json::object(), true},
    };
    for (const auto& c : cases) EXPECT_EQ(js_truthy(c.value), c.truthy) << c.value.dump();
    // Parsed numbers arrive as unsigned, signed or floating values.
    for (const char* text : {"0", "-0", "0.0", "0e5"}) EXPECT_FALSE(js_truthy(*json_parse(text))) << text;
}

TEST(JsNumberToString, IntegersWholeFractionsShortestNeverExponent) {
    struct Case {
        double value;
        std::string text;
    };
    // Large values take the shortest digits padded with zeros, so 1e23 is a 1 and 23 zeros, where
    // JavaScript would switch to an exponent. Two to the 63rd comes out as the largest signed
    // 64-bit integer and -1e20 as the smallest. Negative zero loses its sign.
    const std::vector<Case> cases = {
        {45.0, "45"},
        {45.3, "45.3"},
        {2.0, "2"},
        {-0.0, "0"},
        {-7.0, "-7"},
        {1.5, "1.5"},
        {0.1, "0.1"},
        {-0.0005, "-0.0005"},
        {1e-7, "0.0000001"},
        {123456789.125, "123456789.125"},
        {9007199254740994.0, "9007199254740994"},
        {1e21, "1" + std::string(21, '0')},
        {1.5e22, "15" + std::string(21, '0')},
        {1e23, "1" + std::string(23, '0')},  // the double itself is 99999999999999991611392
        {-5e-324, "-0." + std::string(323, '0') + "5"},
        {1152921504606846976.0, "1152921504606846976"},
        {9223372036854775808.0, "9223372036854775807"},
        {-9223372036854775808.0, "-9223372036854775808"},
        {-1e20, "-9223372036854775808"},
        {std::nan(""), "NaN"},
        {kInf, "inf"},
        {-kInf, "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(js_number_to_string(c.value), c.text) << c.value;

    // Extremes of the range are written out in full and read back exactly.
    for (double v : {5e-324, 1.7976931348623157e308, 2.2250738585072014e-308}) {
        const std::string text = js_number_to_string(v);
        EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        // An empty result never equals a number, so a text that fails to parse fails here too.
        EXPECT_EQ(js_parse_float(text), v) << text;
    }
}

TEST(JsToLowerCase, FullUnicodeMappingsOfJavaScript) {
    struct Case {
        std::string in, out;
    };
    // A capital sigma depends on its neighbours: it takes the final form after a letter when no
    // letter follows, even with a combining mark in between, and the ordinary form when alone or
    // inside a word. Lowering can change the length in bytes: U+0130 grows from two to three,
    // U+1E9E shrinks from three to two.
    const std::vector<Case> cases = {
        {"Boom.MP3", "boom.mp3"},
        {"", ""},
        {u8(0x130), "i" + u8(0x307)},                                          // one to many
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // final sigma
        {"\xCE\xA3", "\xCF\x83"},                                                 // lone sigma
        {"\xCE\x91\xCE\xA3\xCE\x91", "\xCE\xB1\xCF\x83\xCE\xB1"},                 // medial sigma
        {"A\xCE\xA3\xCC\x81", "a\xCF\x82\xCC\x81"},                               // sigma before a mark
        {u8(0x10400) + "X", u8(0x10428) + "x"},                                   // supplementary plane
        {u8(0xFF21) + u8(0xFF22), u8(0xFF41) + u8(0xFF42)},
        {u8(0x1E9E), u8(0xDF)},
        {u8(0x212A) + u8(0x212B), "k" + u8(0xE5)},
        {"I" + u8(0x1F600), "i" + u8(0x1F600)},
        {"A\xFF" "B", "a" + u8(0xFFFD) + "b"},
    };
    for (const auto& c : cases) EXPECT_EQ(js_to_lower_case(c.in), c.out) << c.in;
}

TEST(Utf8, MalformedInputDecodesToReplacementPerByte) {
    struct Case {
        std::string in;
        std::vector<char32_t> chars;
    };
    // Each byte of a bad sequence yields its own U+FFFD, so E2 82 gives two. Decoding resumes at
    // the very next byte, which is why the bracket after a lone E2 survives.
    const std::vector<Case> cases = {
        {"a\xC3\xA9", {'a', 0xE9}},
        {"\xC0\xAF", {0xFFFD, 0xFFFD}},              // overlong
        {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},  // surrogate
        {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},  // above U+10FFFF
        {"\xE2\x82", {0xFFFD, 0xFFFD}},              // cut short at the end
        {"\xE2(", {0xFFFD, '('}},
        {"\xF0\x9F\x98\x80", {0x1F600}},
    };
    for (const auto& c : cases) {
        std::vector<char32_t> got;
        // The decoder moves this position itself, and the loop ends only because each call
        // advances by at least one byte.
        std::size_t pos = 0;
        while (pos < c.in.size()) got.push_back(utf8_next(c.in, pos));
        EXPECT_EQ(got, c.chars) << c.in;
    }
}

}  // namespace
}  // namespace nb
