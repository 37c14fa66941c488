#pragma once
// The short texts that numbers and dates of the library become on cards, in
// the detail panel, the transport bar and the download list. Pure: the model
// and the kit both use them.
#include <string>
#include <string_view>

namespace nb {

// "1:15" for 75.5 s; minutes are not split into hours ("62:05"). Zero,
// negative, NaN and infinite durations give "0:00".
std::string format_duration(double seconds);

// "1023 B", "1.5 KB", "4.8 MB" (one decimal; there is no GB step).
std::string format_file_size(double bytes);

// "Mar 5, 2024" for a stored "2024-03-05 12:00:00". The month is clamped to
// 1..12, an unreadable month or day reads as 1, the year is kept as written;
// a text whose first ten bytes do not split into three parts at "-" comes
// back unchanged.
std::string format_date(std::string_view stored);

}  // namespace nb
