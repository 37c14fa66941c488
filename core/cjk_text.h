#pragma once
// Chinese, Japanese and Korean text as the full-text search reads it.
//
// These scripts write words without spaces between them, so the index's
// tokenizer reads a whole run of such characters as one word, and a search
// for a word inside the run ("の音" in "雨の音") finds nothing. Text holding
// them is indexed a second time with a space on either side of each such
// character: every character becomes a word of its own, and a word typed
// inside a run is found as the phrase of its characters.
//
// The same characters are spaced in what is indexed (by SQL in the library's
// triggers, see cjk_spaced_sql) and in what is searched for (cjk_spaced), so
// that both read them alike.
#include <string>
#include <string_view>

namespace nb {

// A code point of the scripts above, or one whose compatibility decomposition
// (the form imported names are stored in) holds one: Han ideographs with
// their radicals and compatibility forms, kana, Hangul syllables and jamo,
// bopomofo, and the CJK symbols, enclosed and half-width forms.
bool is_cjk_code_point(char32_t c);

// Whether the UTF-8 text holds such a code point.
bool has_cjk(std::string_view text);

// The text with a space between each such code point and the character
// beside it; other text is copied as it is. The tokenizer reads it as the
// index reads text spaced by cjk_spaced_sql.
std::string cjk_spaced(std::string_view text);

// A GLOB bracket expression matching one such character ("[...]", its ranges
// in UTF-8), for SQL that must decide without the program's own functions
// (the triggers run in every program that writes the library).
const std::string& cjk_glob_class();

// SQL that is true when the value `expr` holds such a character. Text of
// ASCII alone, which most libraries hold in most columns, is told apart by
// its lengths without looking at its characters.
std::string has_cjk_sql(const std::string& expr);

// SQL of the value `expr` (a TEXT value, or NULL) with a space before and
// after each such character, made of SQLite's built-in functions only, at a
// cost linear in the value's length: the triggers run it on every write,
// holding the library's write lock, whatever the length of the text.
std::string cjk_spaced_sql(const std::string& expr);

}  // namespace nb
