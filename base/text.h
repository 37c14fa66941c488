#pragma once
// Text helpers for ASCII protocols and settings.
#include <string>
#include <string_view>

namespace nb {

inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Without leading and trailing ASCII white space (as std::isspace in the C locale).
std::string trim_ascii(std::string_view s);

}  // namespace nb
