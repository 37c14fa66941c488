/*
 * Runs tables of seconds, byte counts and stored dates through the three formatters and compares
 * the exact text. A failing row prints its input.
 */
#include "app/model/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace nb {
namespace {

// Fractions are cut, not rounded, and hours stay in the minutes: 3725 is 62 * 60 + 5, so "62:05".
TEST(FormatTest, Durations) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "0:00"},    {59.9, "0:59"},  {60, "1:00"},       {75.5, "1:15"},       {3725, "62:05"},
        {3600, "60:00"}, {-3, "0:00"},   {std::nan(""), "0:00"}, {inf, "0:00"}, {0.4, "0:00"},
        {1e300, "9223372036854775807:00"},  // minutes saturate; the seconds of such a number are 0
    };
    for (const auto& c : cases) EXPECT_EQ(format_duration(c.seconds), c.text) << c.seconds;
}

// The unit follows the raw byte count, before rounding: 1048575 is one short of 1048576, so it is
// still divided by 1024 and prints as 1024.0 KB.
TEST(FormatTest, FileSizes) {
    const struct {
        double bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},         {1023, "1023 B"},          {1023.9, "1023 B"},     {1024, "1.0 KB"},
        {1536, "1.5 KB"},   {1048575, "1024.0 KB"},    {1048576, "1.0 MB"},    {5000000, "4.8 MB"},
        {3e9, "2861.0 MB"},  // no GB step
    };
    for (const auto& c : cases) EXPECT_EQ(format_file_size(c.bytes), c.text) << c.bytes;
}

// A month outside 1 to 12 is clamped while the day number passes through, so "2024-13-40" gives
// Dec 40. A month or day that does not parse counts as 1.
TEST(FormatTest, Dates) {
    const struct {
        const char* stored;
        const char* text;
    } cases[] = {
        {"2024-03-05 12:00:00", "Mar 5, 2024"},
        {"2024-12-31", "Dec 31, 2024"},
        {"2024-13-40", "Dec 40, 2024"},
        {"2024-00-07", "Jan 7, 2024"},
        {"2024-03-", "2024-03-"},  // shorter than ten bytes: nothing to split
        {"2024-03-xx 10:00", "Mar 1, 2024"},
        {"2024-+3-+5", "Mar 5, 2024"},
        {"2024-x3-05", "Jan 5, 2024"},
        {"2024/03/05", "2024/03/05"},
        {"yesterday", "yesterday"},
        {"", ""},
        {"2024-3-5-12", "2024-3-5-12"},             // four parts in the first ten bytes
        {"2024-03-0\xc3\xa9", "2024-03-0\xc3\xa9"},  // byte 10 is inside a character
    };
    for (const auto& c : cases) EXPECT_EQ(format_date(c.stored), c.text) << c.stored;
}

}  // namespace
}  // namespace nb
