#pragma once
// System failures reach the user as the system's own text followed by
// " (os error N)".
#include <string>
#include <system_error>

namespace nb {

std::string os_error_text(int errnum);
std::string os_error_text(const std::error_code& ec);

}  // namespace nb
