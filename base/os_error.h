#pragma once
// System failures are worded as the system's own text followed by
// " (os error N)": logs and request replies keep the code, for whoever reads
// them to look up; what a user reads goes through without_os_error_codes,
// where it is shown: the error message box, the notices and the toast of the
// window, and where a reply's or a job's text enters the interface.
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"

namespace nb {

std::string os_error_text(int errnum);
std::string os_error_text(const std::error_code& ec);

// What a change of files that the system refused comes to for its user,
// read from the system's error number alone: one reading for every change,
// so that a condition is answered alike wherever it is met.
enum class FileCondition {
    Other,
    DiskFull,      // ENOSPC, EDQUOT: no room left on the disk, or for this user on it
    MayNotChange,  // EACCES, EPERM: not this user's to change
    ReadOnlyDisk,  // EROFS: a disk that may only be read
    DiskFailed,    // EIO: the disk, or the share it is reached over, failed to carry out a read or a write
};
FileCondition file_condition(int errnum);

// The status a reply gives the condition: 503 for a full disk (room freed,
// the same request goes through) and a disk that failed (mended or reached
// again, it goes through too), 403 for what this user may not change; 0
// (answered as 500) for anything else.
std::uint16_t file_condition_status(FileCondition condition);

// The system's failure `errnum` as an error: its text and its number. Its
// status is given with its words by whoever knows what was being changed
// (file_change_refusal in core/library_health.h); until then it is answered
// as any other failure.
Error os_error(int errnum);

// `text` with every " (os error N)" taken out: "Could not delete a.mp3: Is a
// directory (os error 21)" reads "Could not delete a.mp3: Is a directory".
std::string without_os_error_codes(std::string_view text);

}  // namespace nb
