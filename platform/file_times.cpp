#include "platform/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/os_error.h"
#include "platform/process.h"

namespace nb::platform {

namespace {

std::int64_t to_ns(const struct statx_timestamp& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
}

}  // namespace

Result<FileStamp> file_stamp(const std::string& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        return err(os_error_text(errno));
    }
    FileStamp stamp;
    stamp.size = sx.stx_size;
    stamp.is_directory = S_ISDIR(sx.stx_mode);
    // Some file systems (and older kernels) keep no birth time; the
    // modification time is the closest thing they have.
    stamp.created_ns = (sx.stx_mask & STATX_BTIME) ? to_ns(sx.stx_btime) : to_ns(sx.stx_mtime);
    return stamp;
}

}  // namespace nb::platform
