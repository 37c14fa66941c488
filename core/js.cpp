/*
 * Reproduces JavaScript's handling of text and numbers on UTF-8 strings. The text functions that
 * walk characters go through one decoder, which moves forward on every call, so their loops end
 * even on malformed input. Functions that build text write each decoded character back through the
 * matching encoder, which makes their output valid UTF-8. The number parsers first skip white
 * space and take off the sign, then validate digits by hand. Lower-casing goes through UTF-16 and
 * ICU unless the text is pure ASCII. Nothing is kept between calls.
 */
#include "core/js.h"
#include "base/text.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <unicode/ustring.h>
#include <unicode/utypes.h>

namespace nb {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Characters from U+10000 up need a surrogate pair in UTF-16, the others a single unit.
constexpr std::size_t utf16_units(char32_t c) { return c >= 0x10000 ? 2 : 1; }


}  // namespace

// The lead byte sets the sequence length, its payload bits and the smallest value that length may
// encode. Each failure steps over the lead byte alone, so the byte that broke the sequence is
// decoded afresh by the next call and a valid character after a stray byte is not lost.
char32_t utf8_next(std::string_view text, std::size_t& pos) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // 0xC0 and 0xC1 could only start overlong forms and bytes above 0xF4 only values past
    // U+10FFFF, so these, like stray continuation bytes, fall through to the last branch.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++pos;
        return kReplacement;
    }
    // Must come before the loop, which reads up to len - 1 bytes past pos without a bounds check
    // of its own.
    if (text.size() - pos < len) {
        ++pos;
        return kReplacement;
    }
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return kReplacement;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Well-formed bytes can still encode a forbidden value: E0 80 80 gives 0, below the three-byte
    // minimum of 0x800, and ED A0 80 gives the surrogate 0xD800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return kReplacement;
    }
    pos += len;
    return cp;
}

void utf8_append(std::string& out, char32_t c) {
    // Replaced before the length is chosen, so the branches below see only values that UTF-8 can
    // encode.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string_view skip_js_whitespace(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        // Decodes with a copy of the position, so pos still points at the first character that is
        // not white space when the loop stops.
        if (!is_js_whitespace(utf8_next(text, next))) break;
        pos = next;
    }
    return text.substr(pos);
}

std::string_view js_trim(std::string_view text) { return trim_utf8(text, &is_js_whitespace); }

std::string_view trim_utf8(std::string_view text, bool (*is_space)(char32_t)) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_space(utf8_next(text, next))) break;
        begin = next;
    }
    // Walking forward keeps the decoding in step with the lead bytes; the end
    // of the last character that is not white space is where the view ends.
    std::size_t end = begin;
    std::size_t pos = begin;
    while (pos < text.size()) {
        const char32_t c = utf8_next(text, pos);
        if (!is_space(c)) end = pos;
    }
    // For empty text or text of white space only, begin and end both equal the text's size and the
    // view is empty.
    return text.substr(begin, end - begin);
}

std::string js_collapse_whitespace(std::string_view text, char replacement) {
    // A lone byte from 0x80 up would make the result malformed UTF-8.
    if (static_cast<unsigned char>(replacement) >= 0x80) replacement = ' ';
    std::string out;
    out.reserve(text.size());
    bool previous_white = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = utf8_next(text, pos);
        if (is_js_whitespace(c)) {
            // Only the first character of a run writes the replacement: a space and a tab between
            // "a" and "b" become one '_' when that is the replacement.
            if (!previous_white) out.push_back(replacement);
            previous_white = true;
        } else {
            utf8_append(out, c);
            previous_white = false;
        }
    }
    return out;
}

std::vector<std::string> js_split_whitespace(std::string_view text) {
    // Starting with one empty piece keeps back() valid and the result non-empty. A space before
    // and after "a" gives three pieces: "", "a" and "".
    std::vector<std::string> pieces(1);
    bool previous_white = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = utf8_next(text, pos);
        if (is_js_whitespace(c)) {
            if (!previous_white) pieces.emplace_back();
            previous_white = true;
        } else {
            utf8_append(pieces.back(), c);
            previous_white = false;
        }
    }
    return pieces;
}

// Malformed bytes count one unit each, as the U+FFFD they are read as; "a" followed by U+1F600
// counts 3.
std::size_t js_length(std::string_view text) {
    std::size_t units = 0;
    std::size_t pos = 0;
    while (pos < text.size()) units += utf16_units(utf8_next(text, pos));
    return units;
}

std::string truncate_utf16_units(std::string_view text, std::size_t max_units) {
    std::string out;
    std::size_t units = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = utf8_next(text, pos);
        units += utf16_units(c);
        // The character's units are added before the test, so one that would cross the limit is
        // left out whole: with a limit of 2, "a" followed by U+1F600 gives "a".
        if (units > max_units) break;
        utf8_append(out, c);
    }
    return out;
}

std::optional<std::int64_t> js_parse_int(std::string_view text) {
    std::string_view s = skip_js_whitespace(text);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::uint64_t value = 0;
    std::size_t digits = 0;
    while (digits < s.size() && is_ascii_digit(s[digits])) {
        const auto d = static_cast<std::uint64_t>(s[digits] - '0');
        // Tested before multiplying, so value never wraps. After 922337203685477580 a digit 7
        // still passes and gives the largest signed value, while an 8 is refused.
        if (value > (kMax - d) / 10) return std::nullopt;
        value = value * 10 + d;
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    const auto signed_value = static_cast<std::int64_t>(value);
    // The magnitude is at most the largest signed value, so the negation cannot overflow.
    return negative ? -signed_value : signed_value;
}

namespace {

// Whether a decimal text of digits, an optional point and an optional
// exponent (already validated, no sign) stands for a magnitude of at least 1.
// Only used to tell overflow from underflow, which happen around 1e308 and
// 1e-324, so a rough decimal exponent is all that is needed.
bool decimal_magnitude_at_least_one(std::string_view number) {
    const std::size_t e = number.find_first_of("eE");
    const std::string_view mantissa = number.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = number.substr(e + 1);
        bool negative = false;
        if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
            negative = digits[0] == '-';
            digits.remove_prefix(1);
        }
        for (char c : digits) {
            exponent = exponent * 10 + (c - '0');
            // Stopping here also keeps a very long exponent from overflowing the accumulator.
            if (exponent > 1'000'000'000LL) break;  // far beyond any double
        }
        if (negative) exponent = -exponent;
    }
    // Decimal exponent of the first significant digit.
    long long lead = 0;
    bool found = false;
    long long position = 0;  // digits before the point count down from here
    const std::size_t point = mantissa.find('.');
    const std::size_t int_len = point == std::string_view::npos ? mantissa.size() : point;
    for (std::size_t i = 0; i < mantissa.size(); ++i) {
        if (mantissa[i] == '.') continue;
        // Gives the power of ten of this digit: the 2 of "250" is at 2, the 5 of "0.05" at -2.
        position = i < int_len ? static_cast<long long>(int_len - i - 1)
                               : -static_cast<long long>(i - int_len);
        if (mantissa[i] != '0') {
            lead = position;
            found = true;
            break;
        }
    }
    // A mantissa of zeros stays zero whatever its exponent.
    if (!found) return false;
    // "0.05e400" gives -2 + 400, so it is large; "5e-400" gives -400, so it is small.
    return lead + exponent >= 0;
}

}  // namespace

// Scans for the longest valid prefix first and converts only that. The sign is taken off at the
// start, because from_chars accepts no plus, and applied at the end, which also keeps "-0" as
// negative zero.
std::optional<double> js_parse_float(std::string_view text) {
    std::string_view s = skip_js_whitespace(text);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // Compares only the first eight characters, case-sensitively, so text after the word is
    // ignored.
    if (s.substr(0, 8) == "Infinity") return negative ? -kInf : kInf;
    if (s.empty()) return std::nullopt;

    bool digit_seen = false;
    bool point_seen = false;
    bool exponent_seen = false;
    std::size_t prefix_end = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (is_ascii_digit(c)) {
            digit_seen = true;
            // Only a digit extends the prefix, so a dangling point or exponent is dropped:
            // "12.5e+" is cut to "12.5" and "3." to "3".
            prefix_end = i + 1;
        } else if (c == '.' && !point_seen && !exponent_seen) {
            point_seen = true;
        } else if ((c == 'e' || c == 'E') && !exponent_seen) {
            // An exponent needs a digit before it: "e5" and ".e5" are no numbers.
            if (!digit_seen) return std::nullopt;
            exponent_seen = true;
            // A sign is accepted only right after the exponent letter; anywhere else it ends the
            // scan.
            if (i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-')) ++i;
        } else {
            break;
        }
    }
    if (!digit_seen) return std::nullopt;

    const std::string_view number = s.substr(0, prefix_end);
    double value = 0.0;
    // from_chars is locale-independent and correctly rounded; it leaves the
    // value alone when the result overflows or underflows.
    const auto result =
        std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars reports overflow and underflow with the same error, so the size of the text
        // decides: "1e999" becomes infinity and "1e-999" zero.
        value = decimal_magnitude_at_least_one(number) ? kInf : 0.0;
    } else if (result.ec != std::errc()) {
        return std::nullopt;  // not reached for a validated prefix
    }
    return negative ? -value : value;
}

bool js_truthy(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return false;
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
            return value.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned:
            return value.get<std::uint64_t>() != 0;
        case Json::value_t::number_float: {
            const double d = value.get<double>();
            // Negative zero compares equal to 0.0, but NaN compares unequal to it and needs its
            // own test.
            return d != 0.0 && !std::isnan(d);
        }
        case Json::value_t::string:
            return !value.get_ref<const std::string&>().empty();
        default:
            return true;
    }
}

std::string js_number_to_string(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    if (std::trunc(value) == value && std::fabs(value) < 1e21) {
        // 2^63 is exactly representable; anything from there on saturates.
        constexpr double kTwo63 = 9223372036854775808.0;
        // Both limits are tested before the cast, since converting a double outside the integer's
        // range is undefined: 1e19 prints as 9223372036854775807. The lower test is strict because
        // -2^63 itself fits.
        if (value >= kTwo63) return std::to_string(std::numeric_limits<std::int64_t>::max());
        if (value < -kTwo63) return std::to_string(std::numeric_limits<std::int64_t>::min());
        return std::to_string(static_cast<std::int64_t>(value));
    }
    // The shortest digits that read back to the same double, then laid out
    // positionally: 1.5e22 is 15 followed by 21 zeros, 1e-7 is 0.0000001.
    char buffer[64];
    // Scientific form has one digit before the point and a signed exponent after 'e', so digits
    // and exponent can be taken apart: 12.5 is written "1.25e+01".
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (ec != std::errc()) return "NaN";  // 64 bytes hold every double
    const std::string_view sci(buffer, static_cast<std::size_t>(ptr - buffer));
    const std::size_t e = sci.find('e');
    std::string digits;
    bool negative = false;
    for (char c : sci.substr(0, e)) {
        if (c == '-') negative = true;
        if (is_ascii_digit(c)) digits.push_back(c);
    }
    int exponent = 0;
    const std::string_view exp_text = sci.substr(e + 1);
    // from_chars reads a minus but rejects a plus, so a plus is stepped over.
    std::from_chars(exp_text.data() + (exp_text[0] == '+' ? 1 : 0), exp_text.data() + exp_text.size(), exponent);

    std::string out = negative ? "-" : "";
    const int count = static_cast<int>(digits.size());
    // The exponent is the power of ten of the first digit; when it reaches the last digit or
    // beyond, no fraction is left and zeros fill the gap.
    if (exponent >= count - 1) {
        out += digits;
        out.append(static_cast<std::size_t>(exponent - (count - 1)), '0');
    } else if (exponent >= 0) {
        // The point falls inside the digits: 12.5 has digits "125" and exponent 1, so two digits
        // precede it.
        out += digits.substr(0, static_cast<std::size_t>(exponent) + 1);
        out += '.';
        out += digits.substr(static_cast<std::size_t>(exponent) + 1);
    } else {
        out += "0.";
        // 0.00025 has digits "25" and exponent -4, so three zeros follow the point.
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    }
    return out;
}

std::string js_to_lower_case(std::string_view text) {
    bool ascii = true;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    // ASCII letters have simple one-to-one mappings, so the conversion to UTF-16 and back is
    // skipped.
    if (ascii) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }

    std::u16string source;
    // UTF-16 never needs more units than UTF-8 has bytes, so this is enough room.
    source.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = utf8_next(text, pos);
        if (c >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600; its upper bits give 0xD83D and its low ten bits
            // 0xDE00.
            source.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            source.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            source.push_back(static_cast<char16_t>(c));
        }
    }

    // The root locale ("") gives the language-independent mappings that
    // JavaScript's toLowerCase uses; one character may grow into several.
    std::u16string lowered(source.size() + 16, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), source.data(),
                                  static_cast<int32_t>(source.size()), "", &status);
    // On overflow ICU returns the length it needs. The status must be reset before the second
    // call, because ICU functions return at once when handed a failure.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        lowered.assign(static_cast<std::size_t>(length), u'\0');
        status = U_ZERO_ERROR;
        length = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), source.data(),
                              static_cast<int32_t>(source.size()), "", &status);
    }
    if (U_FAILURE(status)) {
        // Only allocation failure gets here; keep the text rather than lose it.
        lowered = source;
        // The length from the failed call does not describe the copied text, so it is set again.
        length = static_cast<int32_t>(source.size());
    }

    std::string out;
    out.reserve(static_cast<std::size_t>(length) + text.size() / 4);
    // Runs to length, not to the buffer's size, which may include unused zeros at the end.
    for (int32_t i = 0; i < length; ++i) {
        char32_t c = lowered[static_cast<std::size_t>(i)];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length) {
            const char32_t low = lowered[static_cast<std::size_t>(i) + 1];
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Joins the surrogate pair into one character, and the extra step keeps its second
                // half from being written again.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        utf8_append(out, c);
    }
    return out;
}

}  // namespace nb
