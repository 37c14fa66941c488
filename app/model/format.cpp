/*
 * Builds the short texts for durations, byte counts and stored dates out of plain values, with no
 * state kept between calls. Input that cannot be shown properly still gives a text: the number
 * formatters saturate or fall back, and the date formatter hands its input back or puts 1 for the
 * bad part.
 */
#include "app/model/format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

namespace nb {

namespace {

// Float to a 64-bit integer, saturating at both ends.
std::int64_t saturate_i64(double v) {
    // As a double this literal is 2^63, one more than the largest 64-bit integer, so the test
    // needs >= to keep that value from the cast, which is undefined out of range. NaN would pass
    // both tests, but format_duration returns before calling, and in format_file_size NaN fails
    // both size tests and goes to the MB line.
    if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// An unsigned decimal number of at most `max`, with an optional leading "+";
// none for empty, malformed or overflowing text.
bool parse_unsigned(std::string_view text, std::uint64_t max, std::uint64_t* out) {
    // from_chars takes no plus sign, so a single one is dropped first. "+" alone is then empty and
    // fails, and "++5" fails in from_chars.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be used up: "12x" stops at the x and is refused. *out is written only on
    // success, so a caller's default survives a failure.
    if (ec != std::errc() || end != text.data() + text.size() || v > max) return false;
    *out = v;
    return true;
}

// UTF-8 continuation bytes have the form 10xxxxxx; with any other byte, a cut just before it does
// not split a character.
bool is_char_start(unsigned char byte) { return (byte & 0xC0) != 0x80; }

}  // namespace

std::string format_duration(double seconds) {
    // Written as !(seconds > 0.0) so that zero and negatives share the one early return with NaN
    // and the infinities.
    if (!std::isfinite(seconds) || !(seconds > 0.0)) return "0:00";
    // Both parts are rounded down: 75.5 gives floor(1.258) = 1 and floor(15.5) = 15, so "1:15",
    // and 0.9 gives "0:00".
    const std::int64_t minutes = saturate_i64(std::floor(seconds / 60.0));
    const std::int64_t rest = saturate_i64(std::floor(std::fmod(seconds, 60.0)));
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(minutes), static_cast<long long>(rest));
    return text;
}

std::string format_file_size(double bytes) {
    char text[64];
    // The unit is chosen before rounding, so 1048575 bytes is still below the MB step and reads
    // "1024.0 KB". Negative counts also land here and print as bytes.
    if (bytes < 1024.0) {
        std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(saturate_i64(std::trunc(bytes))));
    } else if (bytes < 1048576.0) {
        std::snprintf(text, sizeof text, "%.1f KB", bytes / 1024.0);
    } else {
        std::snprintf(text, sizeof text, "%.1f MB", bytes / 1048576.0);
    }
    return text;
}

std::string format_date(std::string_view stored) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string_view head;
    // The cut after ten bytes is made only where a character ends. Otherwise head stays empty,
    // splits into a single empty part, and the stored text comes back as it was.
    if (stored.size() == 10 || (stored.size() > 10 && is_char_start(static_cast<unsigned char>(stored[10]))))
        head = stored.substr(0, 10);
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t dash = head.find('-', start);
        parts.push_back(head.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    if (parts.size() != 3) return std::string(stored);
    std::uint64_t month = 1;
    if (!parse_unsigned(parts[1], std::numeric_limits<std::uint64_t>::max(), &month)) month = 1;
    std::uint64_t day = 1;
    if (!parse_unsigned(parts[2], std::numeric_limits<std::uint32_t>::max(), &day)) day = 1;
    // Clamped so that the table index stays within 0..11: month 0 reads as Jan and 13 as Dec. The
    // day is not clamped, and "05" loses its zero by going through a number.
    const std::uint64_t index = month < 1 ? 1 : month > 12 ? 12 : month;
    return std::string(kMonths[index - 1]) + " " + std::to_string(day) + ", " + std::string(parts[0]);
}

}  // namespace nb
