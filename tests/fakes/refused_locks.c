/* Loaded into a whole program (LD_PRELOAD) to stand for a disk whose file
 * system refuses its locks, as another program on the same library sees
 * them granted: every flock the program makes, by any path, is answered
 * here. NB_REFUSED_LOCKS chooses how:
 *
 *   "nfs"   an exclusive lock on a file or folder open for reading only is
 *           refused (EBADF), as NFS refuses it; the rest are the kernel's.
 *   "none"  every lock is refused (ENOLCK), as on a machine without a lock
 *           service.
 *
 * Anything else, or nothing, leaves every lock to the kernel. Built without
 * the sanitizers, so that it loads into any build of the program. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

static int refused(int fd, int operation) {
    const char* how = getenv("NB_REFUSED_LOCKS");
    if (!how || (operation & LOCK_UN)) return 0;
    if (strcmp(how, "none") == 0) return ENOLCK;
    if (strcmp(how, "nfs") == 0 && (operation & LOCK_EX)) {
        const int flags = fcntl(fd, F_GETFL);
        if (flags != -1 && (flags & O_ACCMODE) == O_RDONLY) return EBADF;
    }
    return 0;
}

int flock(int fd, int operation) {
    const int refusal = refused(fd, operation);
    if (refusal) {
        errno = refusal;
        return -1;
    }
    return (int)syscall(SYS_flock, fd, operation);
}
