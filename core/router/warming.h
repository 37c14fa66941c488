#pragma once
// What the warming after start readies for the first keystroke
// (warm_sound_search, search.h): the first keystrokes whose matches are the
// most of this library's sounds, in whatever script its words are written.
// Every function expects the caller to hold the database mutex.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"

namespace nb {

// The keystroke that starts typing `word` (a word as the search box's text is
// split into words): its first character, composed and in lower case. A
// Hangul syllable stored as its jamo, a kana and its voicing mark or a letter
// and its accents are one keystroke; marks that compose with nothing (the
// vowel signs of Thai or Devanagari) are typed after it. Empty for no word.
std::string first_keystroke(std::string_view word);

// The first keystrokes of the words of the library's sounds (every column the
// full-text index holds), at most `count`, those the most sounds match first.
// Read from at most `sample` sounds spread evenly over the ids, so that the
// cost stays the same whatever the library's size. Keystrokes the index
// cannot tell apart ("u" and "ü", "r" and its full-width form) count the
// sounds of each other's words. Stops early, with what it has, once
// `give_way` answers true.
Result<std::vector<std::string>> broadest_first_keystrokes(Database& db, std::size_t sample, std::size_t count,
                                                           const std::function<bool()>& give_way = {});

}  // namespace nb
