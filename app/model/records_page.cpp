#include "app/model/records_page.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <future>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>

#include "app/model/records_fields.h"
#include "platform/processors.h"

namespace nb::ui::records_detail {

namespace {

// A number written as up to fifteen digits with at most one "." among them,
// advancing `p` past it; none for any other form. Its double is the quotient
// of two integers that a double holds exactly, and division rounds that as
// from_chars rounds the text, without from_chars' cost: a page of 5,000
// sounds holds a million such numbers.
std::optional<double> plain_decimal(const char*& p, const char* end) {
    static constexpr std::array<double, 16> kPowers = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const char* q = p;
    std::uint64_t digits = 0;
    int count = 0;
    int fraction = -1;  // digits after the ".", -1 before one
    for (; q != end; ++q) {
        if (*q >= '0' && *q <= '9') {
            if (++count > 15) return std::nullopt;
            digits = digits * 10 + static_cast<std::uint64_t>(*q - '0');
            if (fraction >= 0) ++fraction;
        } else if (*q == '.' && fraction < 0 && count > 0) {
            fraction = 0;
        } else {
            break;
        }
    }
    if (count == 0 || fraction == 0) return std::nullopt;
    p = q;
    const double whole = static_cast<double>(digits);
    return fraction > 0 ? whole / kPowers[static_cast<std::size_t>(fraction)] : whole;
}


// The floats of "0.d", "0.dd", "0.ddd" and "0.dddd": those of n digits
// from kFractionOffsets[n] on, by the digits' value. Each is the quotient of
// two doubles held exactly, rounded once as the parser rounds the text, then
// to the nearest float.
constexpr std::array<std::size_t, 5> kFractionOffsets = {0, 0, 10, 110, 1110};

const std::array<float, 11110>& short_fraction_floats() {
    static const std::array<float, 11110> table = [] {
        std::array<float, 11110> t{};
        double scale = 1;
        for (std::size_t count = 1; count < kFractionOffsets.size(); ++count) {
            scale *= 10;
            for (std::size_t v = 0; v < static_cast<std::size_t>(scale); ++v) {
                t[kFractionOffsets[count] + v] = nearest_float(static_cast<double>(v) / scale);
            }
        }
        return t;
    }();
    return table;
}

bool valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p != end) {
        const unsigned c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int more = 0;
        unsigned low = 0x80, high = 0xBF;  // the range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            if (c == 0xE0) low = 0xA0;   // no overlong forms
            if (c == 0xED) high = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;  // nothing past U+10FFFF
        } else {
            return false;
        }
        if (end - p <= more) return false;
        if (p[1] < low || p[1] > high) return false;
        for (int i = 2; i <= more; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
        }
        p += more + 1;
    }
    return true;
}

// Reads the page the way the general parser and sound_from_json together
// would, without a JSON value per member: a waveform goes from its text
// straight to its floats. Whatever it does not read for certain (an escape,
// a nested value, a key given twice, a bad record) makes it give up, and the
// caller then takes the general parser's answer instead.
class PageTextReader {
    friend std::optional<std::vector<float>> records_detail::raw_floats(std::string_view text);

public:
    explicit PageTextReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    // The list's sounds up to `boundary`, the comma after a sound, when a
    // sound ends right there (`stopped` is then true); else up to its end.
    std::optional<std::vector<Sound>> read_until(const char* boundary, bool& stopped) {
        stopped = false;
        if (!take('[')) return std::nullopt;
        std::vector<Sound> out;
        if (take(']')) return finished(std::move(out));
        out.reserve(static_cast<std::size_t>(std::count(p_, boundary ? boundary : end_, '{')));
        return sounds_from_here(std::move(out), boundary, stopped);
    }

    // Appends the sounds of a run of a list's items (json_raw_items): sounds
    // joined by commas, without brackets. False when it gives up.
    bool read_items_into(std::vector<Sound>& out) {
        for (;;) {
            auto sound = read_sound();
            if (!sound) return false;
            out.push_back(std::move(*sound));
            if (take(',')) continue;
            skip_space();
            return p_ == end_;
        }
    }

    // The sounds from `start`, the first byte after the comma that follows a
    // sound, to the list's end: what read_until would read from there.
    std::optional<std::vector<Sound>> read_rest(const char* start) {
        p_ = start;
        bool stopped = false;
        std::vector<Sound> out;
        out.reserve(static_cast<std::size_t>(std::count(p_, end_, '{')));
        return sounds_from_here(std::move(out), nullptr, stopped);
    }

private:
    const char* p_;

    std::optional<std::vector<Sound>> sounds_from_here(std::vector<Sound> out, const char* boundary, bool& stopped) {
        for (;;) {
            auto sound = read_sound();
            if (!sound) return std::nullopt;
            out.push_back(std::move(*sound));
            if (p_ == boundary) {
                stopped = true;
                return out;
            }
            if (take(',')) continue;
            if (!take(']')) return std::nullopt;
            return finished(std::move(out));
        }
    }

    std::optional<std::vector<Sound>> finished(std::vector<Sound> out) {
        skip_space();
        if (p_ != end_) return std::nullopt;
        return out;
    }

    const char* const end_;

    void skip_space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }
    bool take(char c) {
        skip_space();
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }
    bool take_word(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }

    // A text with nothing escaped.
    std::optional<std::string_view> plain_string() {
        if (!take('"')) return std::nullopt;
        const char* start = p_;
        bool ascii = true;
        for (; p_ != end_ && *p_ != '"'; ++p_) {
            const auto c = static_cast<unsigned char>(*p_);
            if (c < 0x20 || c == '\\') return std::nullopt;
            if (c >= 0x80) ascii = false;
        }
        if (p_ == end_) return std::nullopt;
        std::string_view text(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        if (!ascii && !valid_utf8(text)) return std::nullopt;
        return text;
    }

    // The end of a number in JSON's own grammar at `p`, or null.
    static const char* number_end(const char* p, const char* end, bool& whole) {
        auto digit = [&](const char* q) { return q != end && *q >= '0' && *q <= '9'; };
        whole = true;
        if (p != end && *p == '-') ++p;
        if (!digit(p)) return nullptr;
        if (*p == '0') {
            ++p;
        } else {
            while (digit(p)) ++p;
        }
        if (p != end && *p == '.') {
            whole = false;
            if (!digit(++p)) return nullptr;
            while (digit(p)) ++p;
        }
        if (p != end && (*p == 'e' || *p == 'E')) {
            whole = false;
            ++p;
            if (p != end && (*p == '+' || *p == '-')) ++p;
            if (!digit(p)) return nullptr;
            while (digit(p)) ++p;
        }
        return p;
    }

    // A number, a plain text, true, false or null, as the parser makes it.
    std::optional<Json> scalar() {
        skip_space();
        if (p_ == end_) return std::nullopt;
        if (*p_ == '"') {
            auto text = plain_string();
            if (!text) return std::nullopt;
            return Json(std::string(*text));
        }
        if (take_word("null")) return Json(nullptr);
        if (take_word("true")) return Json(true);
        if (take_word("false")) return Json(false);
        bool whole = true;
        const char* stop = number_end(p_, end_, whole);
        if (!stop) return std::nullopt;
        const char* start = p_;
        p_ = stop;
        if (whole) {
            // As the parser does: unsigned when not negative, a double when
            // the integer does not fit.
            if (*start != '-') {
                std::uint64_t u = 0;
                if (auto [q, ec] = std::from_chars(start, stop, u); ec == std::errc() && q == stop) return Json(u);
            } else {
                std::int64_t i = 0;
                if (auto [q, ec] = std::from_chars(start, stop, i); ec == std::errc() && q == stop) return Json(i);
            }
        }
        double d = 0;
        auto [q, ec] = std::from_chars(start, stop, d);
        if (ec != std::errc() || q != stop) return std::nullopt;  // the parser refuses what overflows
        return Json(d);
    }

    // A list of scalars, as the parser makes it.
    std::optional<Json> flat_list() {
        return list(Json::array(), [this] { return scalar(); });
    }

    // A JSON list whose items `read_item` reads, appended to `out`.
    template <class Out, class ReadItem>
    std::optional<Out> list(Out out, ReadItem read_item) {
        if (!take('[')) return std::nullopt;
        if (take(']')) return out;
        do {
            auto item = read_item();
            if (!item) return std::nullopt;
            out.push_back(std::move(*item));
        } while (take(','));
        if (!take(']')) return std::nullopt;
        return out;
    }

    // A waveform: a list of numbers, read from its text in one pass. The
    // importers' form (digits with at most one ".") is read by plain_decimal;
    // any other number is checked against JSON's grammar and read as the
    // parser reads it.
    std::optional<std::vector<float>> float_list() {
        if (!take('[')) return std::nullopt;
        std::vector<float> out;
        if (take(']')) return out;
        // A list of numbers ends at its first "]", and holds one more number
        // than commas: room for all of them first, each written in place.
        const void* close = std::memchr(p_, ']', static_cast<std::size_t>(end_ - p_));
        if (!close) return std::nullopt;
        out.resize(static_cast<std::size_t>(std::count(p_, static_cast<const char*>(close), ',')) + 1);
        float* dst = out.data();
        float* const dst_end = dst + out.size();
        const float* const fractions = short_fraction_floats().data();
        auto digit = [](char c) { return static_cast<unsigned>(static_cast<unsigned char>(c) - '0'); };
        for (;;) {
            if (dst == dst_end) return std::nullopt;
            // The importers' "0.d" to "0.dddd" from the table; the seven
            // bytes looked at are inside the text.
            if (end_ - p_ >= 7 && p_[0] == '0' && p_[1] == '.' && digit(p_[2]) < 10) {
                const char* q = p_ + 2;
                unsigned value = digit(q[0]);
                std::size_t count = 1;
                for (; count < 5 && digit(q[count]) < 10; ++count) value = value * 10 + digit(q[count]);
                const char stop = count <= 4 ? q[count] : '\0';
                if (stop == ',' || stop == ']') {
                    *dst++ = fractions[kFractionOffsets[count] + value];
                    p_ = q + count + 1;
                    if (stop == ']') break;
                    continue;
                }
            }
            const char* next = p_;
            std::optional<double> value;
            // A leading 0 followed by a digit is no JSON number: left to the check below.
            if (!(p_ != end_ && *p_ == '0' && p_ + 1 != end_ && p_[1] >= '0' && p_[1] <= '9')) {
                value = plain_decimal(next, end_);
            }
            if (!value || (next != end_ && (*next == 'e' || *next == 'E'))) {
                bool whole = true;
                next = number_end(p_, end_, whole);
                if (!next) return std::nullopt;
                double parsed = 0;
                auto [stop, ec] = std::from_chars(p_, next, parsed);
                if (ec != std::errc() || stop != next) return std::nullopt;
                value = parsed;
            }
            *dst++ = nearest_float(*value);
            p_ = next;
            if (p_ == end_) return std::nullopt;
            if (*p_ == ']') {
                ++p_;
                break;
            }
            if (*p_ != ',') return std::nullopt;
            ++p_;
        }
        if (dst != dst_end) return std::nullopt;
        return out;
    }

    std::optional<Sound> read_sound() {
        constexpr std::size_t kWaveform = 10;
        static_assert(kSoundFields[kWaveform].key == "waveform_data");
        if (!take('{')) return std::nullopt;
        Sound rec{};
        std::bitset<kSoundFields.size()> seen;
        std::size_t expected = 0;
        if (!take('}')) {
            do {
                auto key = plain_string();
                if (!key || !take(':')) return std::nullopt;
                // The core writes the keys in this order: try the next one first.
                std::size_t field = kSoundFields.size();
                if (expected < kSoundFields.size() && kSoundFields[expected].key == *key) {
                    field = expected;
                } else {
                    for (std::size_t i = 0; i < kSoundFields.size(); ++i) {
                        if (kSoundFields[i].key == *key) {
                            field = i;
                            break;
                        }
                    }
                }
                expected = field + 1;
                if (field < kSoundFields.size()) {
                    if (seen.test(field)) return std::nullopt;
                    seen.set(field);
                }
                skip_space();
                if (p_ == end_) return std::nullopt;
                if (field == kWaveform && *p_ == '[') {
                    auto numbers = float_list();
                    if (!numbers) return std::nullopt;
                    rec.waveform_data = std::move(*numbers);
                    continue;
                }
                if (*p_ == '"' && field < kSoundFields.size() && kSoundFields[field].assign_text) {
                    auto text = plain_string();
                    if (!text) return std::nullopt;
                    kSoundFields[field].assign_text(rec, *text);
                    continue;
                }
                auto value = *p_ == '[' ? flat_list() : scalar();
                if (!value) return std::nullopt;
                if (field < kSoundFields.size() && !kSoundFields[field].assign(rec, *value)) return std::nullopt;
            } while (take(','));
            if (!take('}')) return std::nullopt;
        }
        for (std::size_t i = 0; i < kSoundFields.size(); ++i) {
            if (kSoundFields[i].required && !seen.test(i)) return std::nullopt;
        }
        return rec;
    }
};

}  // namespace

std::optional<std::vector<float>> raw_floats(std::string_view text) {
    PageTextReader reader(text);
    auto numbers = reader.float_list();
    reader.skip_space();
    if (!numbers || reader.p_ != reader.end_) return std::nullopt;
    return numbers;
}

// A large page is read in two halves side by side. The second half starts
// at a guess ("},{" past the middle) that a string could also hold; the
// first half's reader, which knows where its sounds end, takes the guess only
// when a sound ends exactly there, and otherwise reads on to the end itself.
std::optional<std::vector<Sound>> read_page_text(std::string_view text) {
    constexpr std::size_t kHalvedFrom = std::size_t{1} << 20;
    bool stopped = false;
    const std::size_t guess = text.size() >= kHalvedFrom ? text.find("},{", text.size() / 2) : std::string_view::npos;
    if (guess == std::string_view::npos || platform::usable_processors() < 2) {
        return PageTextReader(text).read_until(nullptr, stopped);
    }
    const char* const boundary = text.data() + guess + 1;
    std::future<std::optional<std::vector<Sound>>> rest;
    try {
        rest = std::async(std::launch::async, [text, boundary] { return PageTextReader(text).read_rest(boundary + 1); });
    } catch (const std::system_error&) {
        return PageTextReader(text).read_until(nullptr, stopped);  // no thread to be had
    }
    auto head = PageTextReader(text).read_until(boundary, stopped);
    auto tail = rest.get();
    if (!head || !stopped) return head;
    if (!tail) return std::nullopt;
    head->insert(head->end(), std::make_move_iterator(tail->begin()), std::make_move_iterator(tail->end()));
    return head;
}

// A page that left the core in parts (json_raw_items), read where its parts
// are; a large one in two halves side by side, split between parts. None
// when it holds anything else or the reader gives up.
std::optional<std::vector<Sound>> read_page_parts(const Json& page) {
    constexpr std::size_t kHalvedFrom = std::size_t{1} << 20;
    std::vector<std::string_view> parts;
    std::size_t size = 0;
    for (const Json& part : page) {
        if (!json_is_raw_items(part)) return std::nullopt;
        parts.push_back(json_raw_items_text(part));
        size += parts.back().size();
    }
    const auto read = [&parts](std::size_t from, std::size_t to) -> std::optional<std::vector<Sound>> {
        std::size_t sounds = 0;
        for (std::size_t i = from; i < to; ++i) sounds += static_cast<std::size_t>(std::count(parts[i].begin(), parts[i].end(), '{'));
        std::vector<Sound> out;
        out.reserve(sounds);
        for (std::size_t i = from; i < to; ++i) {
            if (!parts[i].empty() && !PageTextReader(parts[i]).read_items_into(out)) return std::nullopt;
        }
        return out;
    };
    std::size_t middle = 0;
    for (std::size_t half = 0; middle < parts.size() && half < size / 2; ++middle) half += parts[middle].size();
    if (size < kHalvedFrom || middle == parts.size() || platform::usable_processors() < 2) {
        return read(0, parts.size());
    }
    std::future<std::optional<std::vector<Sound>>> rest;
    try {
        rest = std::async(std::launch::async, read, middle, parts.size());
    } catch (const std::system_error&) {
        return read(0, parts.size());  // no thread to be had
    }
    auto head = read(0, middle);
    auto tail = rest.get();
    if (!head || !tail) return std::nullopt;
    head->insert(head->end(), std::make_move_iterator(tail->begin()), std::make_move_iterator(tail->end()));
    return head;
}

}  // namespace nb::ui::records_detail
