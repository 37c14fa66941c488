/* A disk that stops reading: preloaded into a program (LD_PRELOAD), it makes
 * the reads of chosen files fail with EIO past a share of their length, as a
 * failing disk or a network share that went away fails them. Every read of
 * such a file fails there, whatever name or descriptor it is read through,
 * in the program and in the tools it starts; a read that starts before that
 * point ends there.
 *
 * NB_FAILING_FILES: the files' paths, separated by ':' (known by their device
 *   and inode, so a file renamed or opened as /dev/fd/N is still the one).
 * NB_FAILING_PAST: the share of a file's length from which its reads fail
 *   (0.5: past its middle).
 * NB_FAILING_TIMES: how many reads of each file fail before the disk reads
 *   it again (a failure that passes); unset, every read past the point.
 * NB_FAILING_OPENS: set to 1, every open of such a file that would read or
 *   write it fails with EIO too, as a share that went away fails it (an
 *   O_PATH open, which only names the file, goes through).
 *
 * A test that learns a file's name only while the program runs (a work file
 * it makes) adds it from within that program: nb_failing_reads_add(path),
 * found with dlsym. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

enum { kMostFiles = 64 };

struct failing_file {
    const char* path;
    size_t path_length;
    int known; /* device and inode read */
    dev_t dev;
    ino_t ino;
    int failures; /* reads failed so far */
};

static struct failing_file files[kMostFiles];
static int file_count = -1; /* -1: the environment not read yet */
static double past = 0.5;
static int times = -1; /* -1: every read past the point fails */
static int fail_opens = 0;

/* The environment is read once, by whichever thread reads first; reading it
 * twice at once gives the same result. */
static void read_environment(void) {
    if (__atomic_load_n(&file_count, __ATOMIC_ACQUIRE) >= 0) return;
    const char* list = getenv("NB_FAILING_FILES");
    const char* share = getenv("NB_FAILING_PAST");
    const char* count = getenv("NB_FAILING_TIMES");
    const char* opens = getenv("NB_FAILING_OPENS");
    if (share) past = strtod(share, NULL);
    if (count) times = atoi(count);
    if (opens) fail_opens = atoi(opens);
    int n = 0;
    for (const char* at = list; at && *at && n < kMostFiles;) {
        const char* end = strchr(at, ':');
        const size_t length = end ? (size_t)(end - at) : strlen(at);
        files[n].path = at;
        files[n].path_length = length;
        ++n;
        at = end ? end + 1 : at + length;
    }
    __atomic_store_n(&file_count, n, __ATOMIC_RELEASE);
}

/* Adds the file at `path` to those whose reads fail, from now on; the first
 * read or open after this learns which file it is. Called by one thread at
 * a time. */
void nb_failing_reads_add(const char* path) {
    read_environment();
    const int n = __atomic_load_n(&file_count, __ATOMIC_ACQUIRE);
    if (n >= kMostFiles) return;
    char* kept = strdup(path);
    if (!kept) return;
    files[n].path = kept;
    files[n].path_length = strlen(kept);
    files[n].known = 0;
    files[n].failures = 0;
    __atomic_store_n(&file_count, n + 1, __ATOMIC_RELEASE);
}

/* The failing file whose status is `st`, or none. A path is known by its
 * device and inode from the first read or open after the file exists
 * there. */
static struct failing_file* failing_file_with(const struct stat* st) {
    read_environment();
    const int count = __atomic_load_n(&file_count, __ATOMIC_ACQUIRE);
    if (count <= 0 || !S_ISREG(st->st_mode)) return NULL;
    for (int i = 0; i < count; ++i) {
        struct failing_file* f = &files[i];
        if (!__atomic_load_n(&f->known, __ATOMIC_ACQUIRE)) {
            char path[4096];
            if (f->path_length >= sizeof path) continue;
            memcpy(path, f->path, f->path_length);
            path[f->path_length] = '\0';
            struct stat named;
            if (stat(path, &named) != 0) continue;
            f->dev = named.st_dev;
            f->ino = named.st_ino;
            __atomic_store_n(&f->known, 1, __ATOMIC_RELEASE);
        }
        if (f->dev == st->st_dev && f->ino == st->st_ino) return f;
    }
    return NULL;
}

/* The failing file open as `fd`, or none. */
static struct failing_file* failing_file_of(int fd, off_t* size) {
    if (__atomic_load_n(&file_count, __ATOMIC_ACQUIRE) == 0) return NULL;
    struct stat st;
    if (fstat(fd, &st) != 0) return NULL;
    struct failing_file* f = failing_file_with(&st);
    if (f) *size = st.st_size;
    return f;
}

/* Whether an open with `flags` of `path` (under the folder `dir`) is one the
 * disk fails: one that reads or writes a failing file, where opens fail. */
static int open_fails(int dir, const char* path, int flags) {
    read_environment();
    if (!fail_opens || (flags & O_PATH)) return 0;
    struct stat st;
    if (fstatat(dir, path, &st, 0) != 0) return 0;
    return failing_file_with(&st) != NULL;
}

static int open_at(int dir, const char* path, int flags, mode_t mode) {
    if (open_fails(dir, path, flags)) {
        errno = EIO;
        return -1;
    }
    return (int)syscall(SYS_openat, dir, path, flags, mode);
}

/* The mode that comes after the flags, where they create a file. */
#define MODE_OF(flags)                                                   \
    mode_t mode = 0;                                                     \
    if (((flags) & O_CREAT) || ((flags) & O_TMPFILE) == O_TMPFILE) {     \
        va_list more;                                                    \
        va_start(more, flags);                                           \
        mode = (mode_t)va_arg(more, int);                                \
        va_end(more);                                                    \
    }

int open(const char* path, int flags, ...) {
    MODE_OF(flags)
    return open_at(AT_FDCWD, path, flags, mode);
}
int open64(const char* path, int flags, ...) {
    MODE_OF(flags)
    return open_at(AT_FDCWD, path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...) {
    MODE_OF(flags)
    return open_at(dir, path, flags, mode);
}
int openat64(int dir, const char* path, int flags, ...) {
    MODE_OF(flags)
    return open_at(dir, path, flags, mode);
}
int __open_2(const char* path, int flags) { return open_at(AT_FDCWD, path, flags, 0); }
int __open64_2(const char* path, int flags) { return open_at(AT_FDCWD, path, flags, 0); }
int __openat_2(int dir, const char* path, int flags) { return open_at(dir, path, flags, 0); }
int __openat64_2(int dir, const char* path, int flags) { return open_at(dir, path, flags, 0); }

/* How many of `count` bytes from `offset` the disk reads: all of them short of
 * the failing point, those up to it across it, and -1 (a failure) past it. */
static ssize_t readable(int fd, off_t offset, size_t count) {
    off_t size = 0;
    struct failing_file* f = failing_file_of(fd, &size);
    if (!f) return (ssize_t)count;
    const off_t from = (off_t)((double)size * past);
    if (offset + (off_t)count <= from) return (ssize_t)count;
    if (offset < from) return (ssize_t)(from - offset);
    if (times >= 0 && __atomic_fetch_add(&f->failures, 1, __ATOMIC_RELAXED) >= times) return (ssize_t)count;
    return -1;
}

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
    const ssize_t n = readable(fd, offset, count);
    if (n < 0) {
        errno = EIO;
        return -1;
    }
    return syscall(SYS_pread64, fd, buf, (size_t)n, offset);
}

ssize_t pread64(int fd, void* buf, size_t count, off_t offset) { return pread(fd, buf, count, offset); }

ssize_t read(int fd, void* buf, size_t count) {
    const off_t at = lseek(fd, 0, SEEK_CUR);
    const ssize_t n = at < 0 ? (ssize_t)count : readable(fd, at, count);
    if (n < 0) {
        errno = EIO;
        return -1;
    }
    return syscall(SYS_read, fd, buf, (size_t)n);
}

/* The checked forms a program built with _FORTIFY_SOURCE calls. */
ssize_t __read_chk(int fd, void* buf, size_t count, size_t room) { return read(fd, buf, count); }
ssize_t __pread_chk(int fd, void* buf, size_t count, off_t offset, size_t room) {
    return pread(fd, buf, count, offset);
}
ssize_t __pread64_chk(int fd, void* buf, size_t count, off_t offset, size_t room) {
    return pread(fd, buf, count, offset);
}
