#include "core/sound_file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace nb {

SoundFileLock::SoundFileLock(const std::string& library_dir, Mode mode) {
    Fd folder(::open(library_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return;
    const int how = mode == Mode::Shared ? LOCK_SH : LOCK_EX;
    int rc;
    do {
        rc = ::flock(folder.get(), how);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) folder_ = std::move(folder);
}

}  // namespace nb
