#pragma once
// Text helpers for ASCII protocols and settings.
#include <string>
#include <string_view>

namespace nb {

// Without leading and trailing ASCII white space (as std::isspace in the C locale).
std::string trim_ascii(std::string_view s);

}  // namespace nb
