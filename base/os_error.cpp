#include "base/os_error.h"

namespace nb {

std::string os_error_text(int errnum) {
    return std::generic_category().message(errnum) + " (os error " + std::to_string(errnum) + ")";
}

std::string os_error_text(const std::error_code& ec) { return os_error_text(ec.value()); }

}  // namespace nb
