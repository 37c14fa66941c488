#pragma once
// A file's size and creation time as this system reports them.
#include <cstdint>
#include <string>

#include "base/result.h"

namespace nb::platform {

struct FileStamp {
    std::uint64_t size = 0;
    bool is_directory = false;
    // Nanoseconds since 1970-01-01 00:00 UTC (negative before it): the birth
    // time where the file system records one, else the last modification.
    std::int64_t created_ns = 0;
};

// Follows symbolic links. Error: the system's text (" (os error N)" form).
Result<FileStamp> file_stamp(const std::string& path);

}  // namespace nb::platform
