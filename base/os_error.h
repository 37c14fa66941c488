#pragma once
// System failures are worded as the system's own text followed by
// " (os error N)": logs and request replies keep the code, for whoever reads
// them to look up; what a user reads goes through without_os_error_codes,
// where it is shown: the error message box, the notices and the toast of the
// window, and where a reply's or a job's text enters the interface.
#include <string>
#include <string_view>
#include <system_error>

namespace nb {

std::string os_error_text(int errnum);
std::string os_error_text(const std::error_code& ec);

// `text` with every " (os error N)" taken out: "Could not delete a.mp3: Is a
// directory (os error 21)" reads "Could not delete a.mp3: Is a directory".
std::string without_os_error_codes(std::string_view text);

}  // namespace nb
