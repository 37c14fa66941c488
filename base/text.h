#pragma once
// Text helpers for ASCII protocols and settings.
#include <string>
#include <string_view>
#include <vector>

namespace nb {

inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Without leading and trailing ASCII white space (as std::isspace in the C locale).
std::string trim_ascii(std::string_view s);

// The items as a sentence lists them: "a", "a and b", "a, b and c".
std::string joined_with_and(const std::vector<std::string>& items);

}  // namespace nb
