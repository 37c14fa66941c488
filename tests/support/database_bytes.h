#pragma once
// What a database file that this process has open holds, byte for byte.
#include <unistd.h>

#include <string>

#include "base/database_files.h"

namespace nb::test {

// Read through the descriptor its connections share: a descriptor of the
// test's own would drop their locks when closed (see database_files.h).
inline std::string database_bytes(const std::string& path) {
    auto file = hold_database_file(path);
    std::string out;
    char buf[1 << 16];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(file->fd.get(), buf, sizeof buf, at);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
    return out;
}

}  // namespace nb::test
