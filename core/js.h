#pragma once
// Text and number rules that clients and stored data expect to behave exactly
// as in JavaScript: white space, parseInt/parseFloat, truthiness, UTF-16
// lengths, number printing and lower-casing.
//
// Texts are UTF-8. Where these functions walk characters, a malformed byte
// sequence is read as U+FFFD (one replacement per offending byte), so nothing
// here can fail or read past the text; functions that build new texts write
// U+FFFD in its place.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_util.h"

namespace nb {

// ---- UTF-8 walking, shared by every character-wise text function ----

// Decodes the character starting at byte `pos` and advances `pos` past it.
// Malformed input (bad lead byte, truncated or overlong sequence, surrogate,
// value above U+10FFFF) yields U+FFFD and advances by one byte.
// Precondition: pos < text.size().
char32_t utf8_next(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of `c`; a surrogate or a value above U+10FFFF is
// written as U+FFFD.
void utf8_append(std::string& out, char32_t c);

// ---- JavaScript white space ----

// True for exactly the 25 characters of JavaScript's white-space set
// (U+0009..U+000D, U+0020, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000, U+FEFF).
constexpr bool is_js_whitespace(char32_t c) {
    if (c < 0x20) return ((1u << c) & 0x3E00u) != 0;  // U+0009..U+000D
    if (c == 0x20) return true;
    if (c < 0xA0) return false;
    if (c == 0xA0 || c == 0x1680) return true;
    if (c >= 0x2000 && c <= 0x200A) return true;
    return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 ||
           c == 0xFEFF;
}

// A view of `text` without its leading white space (no copy).
std::string_view skip_js_whitespace(std::string_view text);

// A view of `text` without leading and trailing white space (no copy).
std::string_view js_trim(std::string_view text);

// Without the leading and trailing characters for which `is_space` holds.
std::string_view trim_utf8(std::string_view text, bool (*is_space)(char32_t));

// Every run of white space becomes one `replacement` (an ASCII character; a
// non-ASCII byte is replaced by a space). Nothing is trimmed.
std::string js_collapse_whitespace(std::string_view text, char replacement);

// Like text.split(/\s+/) in JavaScript: never empty; a leading or trailing run
// gives an empty first or last piece.
std::vector<std::string> js_split_whitespace(std::string_view text);

// The length in UTF-16 code units.
std::size_t js_length(std::string_view text);

// The longest run of whole leading characters within `max_units` UTF-16 units;
// never splits a surrogate pair.
std::string truncate_utf16_units(std::string_view text, std::size_t max_units);

// ---- Numbers ----

// parseInt in base 10: leading white space, optional sign, decimal digits;
// anything after the digits is ignored. None without digits or when the value
// does not fit in a signed 64-bit integer (no clamping).
std::optional<std::int64_t> js_parse_int(std::string_view text);

// parseFloat: leading white space, optional sign, "Infinity", or the longest
// decimal prefix (digits, one point, an exponent with digits). None when no
// digit is found. Correctly rounded; overflow gives infinity, underflow zero.
std::optional<double> js_parse_float(std::string_view text);

// JavaScript truthiness of a JSON value: null, false, 0, -0, NaN and "" are
// false; everything else (including "0", [] and {}) is true.
bool js_truthy(const Json& value);

// A double as JavaScript would print it, without exponent notation: a whole
// value below 1e21 in magnitude as an integer (saturated to the signed 64-bit
// range, -0 as "0"), any other finite value as the shortest decimal that reads
// back to the same double ("0.1", "1e21" as 1 followed by 21 zeros).
// NaN gives "NaN", the infinities "inf" and "-inf".
std::string js_number_to_string(double value);

// ---- Case ----

// String.prototype.toLowerCase: full Unicode lower-casing, independent of the
// locale (one-to-many mappings such as U+0130, and the final-sigma rule).
std::string js_to_lower_case(std::string_view text);

}  // namespace nb
