/*
 * Turns system error numbers into text, into a condition and from that into a reply status, and
 * takes the number out of text again. os_error_text and without_os_error_codes must agree on the
 * spelling of the suffix, since the second finds it by exact match. Callers pass the number in;
 * errno is not read here.
 */
#include "base/os_error.h"

#include <cerrno>

namespace nb {

std::string os_error_text(int errnum) {
    return std::generic_category().message(errnum) + " (os error " + std::to_string(errnum) + ")";
}

std::string os_error_text(const std::error_code& ec) { return os_error_text(ec.value()); }

FileCondition file_condition(int errnum) {
    switch (errnum) {
        case ENOSPC:
        case EDQUOT: return FileCondition::DiskFull;
        case EACCES:
        case EPERM: return FileCondition::MayNotChange;
        case EROFS: return FileCondition::ReadOnlyDisk;
        case EIO: return FileCondition::DiskFailed;
        default: return FileCondition::Other;
    }
}

std::uint16_t file_condition_status(FileCondition condition) {
    switch (condition) {
        case FileCondition::DiskFull:
        case FileCondition::DiskFailed: return 503;
        case FileCondition::MayNotChange:
        case FileCondition::ReadOnlyDisk: return 403;
        case FileCondition::Other: break;
    }
    return 0;
}

Error os_error(int errnum) {
    return Error{os_error_text(errnum), 0, errnum};
}

std::string without_os_error_codes(std::string_view text) {
    constexpr std::string_view kOpen = " (os error ";
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(kOpen, from);
        if (at == std::string_view::npos) break;
        std::size_t end = at + kOpen.size();
        // A negative number is written with a minus sign, which is part of the suffix too.
        if (end < text.size() && text[end] == '-') ++end;
        const std::size_t digits = end;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        // Only a complete suffix is dropped. In "x (os error 5)" the match is at 1, the digit at
        // 12 and the bracket at 13, so copying resumes at 14.
        if (end > digits && end < text.size() && text[end] == ')') {
            out.append(text.substr(from, at - from));
            from = end + 1;
        } else {
            // Otherwise the opening words are kept and the search moves past them.
            out.append(text.substr(from, at + kOpen.size() - from));
            from = at + kOpen.size();
        }
    }
    out.append(text.substr(from));
    return out;
}

}  // namespace nb
