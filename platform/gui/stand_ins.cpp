#include "platform/gui/stand_ins.h"

namespace nb::gui {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_private_use(char32_t c) { return c >= 0xE000 && c <= 0xF8FF; }

// A failed decode carries length 1, so loops that add length move forward on malformed input too.
struct Decoded {
    char32_t c = 0;
    std::size_t length = 1;
    bool well_formed = false;
};

// The character at `pos` of well-formed UTF-8; anything else is one byte
// that is not (a bad lead byte, a cut or overlong sequence, a surrogate, a
// value past U+10FFFF).
Decoded decode(std::string_view text, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t length = 0;
    char32_t c = 0, min = 0;
    // Lead bytes C0 and C1 could only start overlong forms, and those above F4 only values past
    // U+10FFFF. For E2 82 AC, c goes from 0x2 to 0x82 to 0x20AC.
    if (b0 >= 0xC2 && b0 <= 0xDF) length = 2, c = b0 & 0x1F, min = 0x80;
    else if (b0 >= 0xE0 && b0 <= 0xEF) length = 3, c = b0 & 0x0F, min = 0x800;
    else if (b0 >= 0xF0 && b0 <= 0xF4) length = 4, c = b0 & 0x07, min = 0x10000;
    else return {b0, 1, false};
    if (text.size() - pos < length) return {b0, 1, false};
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        if ((b & 0xC0) != 0x80) return {b0, 1, false};
        c = (c << 6) | (b & 0x3F);
    }
    // The minimum catches the remaining overlong forms: E0 80 80 decodes to 0, below 0x800.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {b0, 1, false};
    return {c, length, true};
}

// Text the toolkit takes as it is: printable ASCII and the controls it
// edits, without NUL.
bool plain_ascii(std::string_view text) {
    for (char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == 0 || b >= 0x80) return false;
    }
    return true;
}

}  // namespace

char32_t next_character(std::string_view text, std::size_t& pos) {
    const Decoded d = decode(text, pos);
    pos += d.length;
    return d.well_formed ? d.c : kReplacement;
}

void append_character(std::string& out, char32_t c) {
    // The value picks the number of bytes, and each continuation byte carries six bits. U+1F600
    // becomes F0 9F 98 80.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Needs first <= last, as the array holds last - first + 1 slots. Storing kFree gives each slot a
// defined value before any lookup.
StandIns::StandIns(char32_t first, char32_t last)
    : first_(first), last_(last), slots_(new std::atomic<std::uint32_t>[last - first + 1]), next_(first) {
    for (char32_t c = first; c <= last; ++c) slots_[c - first].store(kFree);
}

std::optional<char32_t> StandIns::take(char32_t meaning) {
    if (auto it = by_meaning_.find(meaning); it != by_meaning_.end()) return it->second;
    // The search never goes back, because slots are not freed. It steps over characters that were
    // claimed for their own meaning.
    for (; next_ <= last_; ++next_) {
        if (slots_[next_ - first_].load() != kFree) continue;
        const char32_t c = next_++;
        slots_[c - first_].store(meaning);
        by_meaning_.emplace(meaning, c);
        return c;
    }
    return std::nullopt;
}

std::optional<char32_t> StandIns::stand_in_for(char32_t c) {
    if (c <= 0xFFFF && !is_private_use(c)) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    return take(c);
}

ToolkitText StandIns::to_toolkit(std::string_view text) {
    ToolkitText out;
    if (plain_ascii(text)) {
        out.text = std::string(text);
        return out;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // The characters of the stand-ins' range in the text that stand for
    // nothing yet keep their meaning from now on: none of them becomes the
    // stand-in of another character of this text, or of any text later.
    for (std::size_t pos = 0; pos < text.size();) {
        const Decoded d = decode(text, pos);
        if (d.well_formed && in_range(d.c)) {
            std::uint32_t expected = kFree;
            slots_[d.c - first_].compare_exchange_strong(expected, kOwnMeaning);
        }
        pos += d.length;
    }
    out.text.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const Decoded d = decode(text, pos);
        // Zero means the character is copied unchanged. A NUL cannot be confused with that, since
        // it becomes kRawByte + 0. A stray byte FF becomes 0x1100FF.
        char32_t meaning = 0;
        if (!d.well_formed || d.c == 0) meaning = kRawByte + static_cast<unsigned char>(text[pos]);
        else if (d.c > 0xFFFF || is_private_use(d.c)) meaning = d.c;
        else if (in_range(d.c) && slot(d.c) != kOwnMeaning) meaning = d.c;  // a stand-in of another character
        if (meaning == 0) {
            out.text.append(text.substr(pos, d.length));
        } else if (auto s = take(meaning)) {
            append_character(out.text, *s);
        } else {
            append_character(out.text, kReplacement);
            out.whole = false;
        }
        pos += d.length;
    }
    return out;
}

std::string StandIns::from_toolkit(std::string_view text) const {
    if (plain_ascii(text)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const Decoded d = decode(text, pos);
        const std::uint32_t meaning = d.well_formed ? slot(d.c) : kFree;
        // kOwnMeaning must be tested before the raw byte case, because its value is also above
        // kRawByte. Malformed bytes count as free and are copied as they are.
        if (meaning == kFree || meaning == kOwnMeaning) out.append(text.substr(pos, d.length));
        else if (meaning >= kRawByte) out += static_cast<char>(meaning - kRawByte);
        else append_character(out, meaning);
        pos += d.length;
    }
    return out;
}

char32_t StandIns::shown_as(char32_t c) const {
    const std::uint32_t meaning = slot(c);
    if (meaning == kFree || meaning == kOwnMeaning) return c;
    // A raw byte has no character to show, so it appears as U+FFFD.
    return meaning >= kRawByte ? kReplacement : meaning;
}

bool StandIns::is_stand_in(char32_t c) const {
    const std::uint32_t meaning = slot(c);
    return meaning != kFree && meaning != kOwnMeaning;
}

StandIns& stand_ins() {
    // Built on the first call; the language makes that initialisation happen once even if several
    // threads arrive together.
    static StandIns program;
    return program;
}

}  // namespace nb::gui
