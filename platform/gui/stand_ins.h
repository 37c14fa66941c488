#pragma once
// The GUI toolkit holds characters as 16-bit code points: a character past
// U+FFFF that goes into its editor, its typing or its text drawing comes out
// as U+FFFD. Such a character is given a stand-in for the rest of the run:
// text goes to the toolkit with the stand-ins in its place and comes back
// with them turned back, and the font store draws a stand-in with the glyph
// of the character it stands for.
//
// The stand-ins are CJK Extension A ideographs, rare in names. The Private
// Use Area would be rarer still, but the toolkit's editor drops every
// private-use character typed into it; for that, private-use characters get
// stand-ins too. So that every text comes back byte for byte, so do a byte
// that is not part of well-formed UTF-8, a NUL byte (the toolkit takes C
// strings) and a character of the stand-ins' range that already stands in
// for another one. A character of the range met in a text before it stands
// in for anything keeps its own meaning from then on: it never becomes a
// stand-in, so every text handed over earlier keeps its meaning.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace nb::gui {

// What a stand-in stands for, past U+10FFFF: the raw byte (kRawByte + byte).
inline constexpr char32_t kRawByte = 0x110000;

struct ToolkitText {
    std::string text;
    // False when the stand-ins ran out: a character that needed one is
    // U+FFFD in `text`, and the text would not come back as it was.
    bool whole = true;
};

class StandIns {
public:
    // Stand-ins are taken from [first, last], lowest first.
    explicit StandIns(char32_t first = 0x3400, char32_t last = 0x4DBF);
    StandIns(const StandIns&) = delete;
    StandIns& operator=(const StandIns&) = delete;

    // `text` as the toolkit can hold it.
    ToolkitText to_toolkit(std::string_view text);
    // A text of the toolkit (one from `to_toolkit`, typed, or edited) with
    // every stand-in turned back.
    std::string from_toolkit(std::string_view text) const;

    // The stand-in of a character past U+FFFF (or of the Private Use Area),
    // taking a free one when it has none yet; none when none is free.
    std::optional<char32_t> stand_in_for(char32_t c);
    // What the toolkit's character `c` shows: the character it stands for
    // (U+FFFD for a byte), else `c` itself. Safe from any thread.
    char32_t shown_as(char32_t c) const;
    bool is_stand_in(char32_t c) const;

private:
    static constexpr std::uint32_t kFree = 0;
    static constexpr std::uint32_t kOwnMeaning = 0xFFFFFFFF;
    bool in_range(char32_t c) const { return c >= first_ && c <= last_; }
    std::uint32_t slot(char32_t c) const { return in_range(c) ? slots_[c - first_].load() : kFree; }
    // Under `mutex_`.
    std::optional<char32_t> take(char32_t meaning);

    char32_t first_;
    char32_t last_;
    // For each character of the range: free, its own meaning,
    // or what it stands for. A slot is written once, under the mutex, and
    // read anywhere.
    std::unique_ptr<std::atomic<std::uint32_t>[]> slots_;
    mutable std::mutex mutex_;
    std::unordered_map<char32_t, char32_t> by_meaning_;
    char32_t next_ = 0;  // where the search for a free slot starts
};

// The program's stand-ins: the ones every text field, every painted text and
// the font store share.
StandIns& stand_ins();

// The character of UTF-8 `text` at byte `pos` (pos < text.size()), moving
// `pos` past it; U+FFFD for a byte that is not part of well-formed UTF-8,
// which moves it by one byte. The toolkit's own reader gives U+FFFD for
// every character past U+FFFF.
char32_t next_character(std::string_view text, std::size_t& pos);
// Appends `c` (at most U+10FFFF, no surrogate) as UTF-8.
void append_character(std::string& out, char32_t c);

}  // namespace nb::gui
