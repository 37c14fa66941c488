#pragma once
// Locks as some file systems refuse them, for set_lock_call (which every
// lock of the program is taken through). Header-only.
#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace nb::test {

// As NFS locks: an exclusive lock on a file or folder open for reading only
// is refused.
inline int refuse_exclusive_lock_on_read_only_file(int fd, int operation) {
    if ((operation & LOCK_EX) && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
        errno = EBADF;
        return -1;
    }
    return ::flock(fd, operation);
}

// As a file system without locks.
inline int refuse_every_exclusive_lock(int fd, int operation) {
    if (operation & LOCK_EX) {
        errno = ENOLCK;
        return -1;
    }
    return ::flock(fd, operation);
}

}  // namespace nb::test
