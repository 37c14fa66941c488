#include "base/work_lock.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/database_files.h"
#include "base/files.h"
#include "base/os_error.h"

namespace nb {

namespace {

// Enough for any race with clean-ups; a loop past it means something else is wrong.
constexpr int kAttempts = 100;

int flock_retrying(int fd, int op) {
    for (;;) {
        if (::flock(fd, op) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

// Opens the file at `name` under `dir` (a descriptor or AT_FDCWD) to lock
// it, without ever opening a database file this process has open: closing
// any descriptor of that file would drop SQLite's locks on it, and a name in
// our folders may be a hard link to the library. The file is looked at
// through a descriptor that takes no part in locks, then opened through that
// very descriptor, so the file checked is the file opened. A missing name is
// made new when `create` is set. None when it cannot or must not be opened.
std::optional<Fd> open_lockable_at(int dir, const std::string& name, bool create, int* error = nullptr) {
    auto fail = [&](int e) -> std::optional<Fd> {
        if (error) *error = e;
        return std::nullopt;
    };
    Fd probe(::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!probe.valid()) {
        if (errno != ENOENT || !create) return fail(errno);
        // Made by this very open: nothing stood there, so nothing else can be meant.
        Fd made(::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!made.valid()) return fail(errno);
        return made;
    }
    struct stat st {};
    if (::fstat(probe.get(), &st) != 0) return fail(errno);
    if (!S_ISREG(st.st_mode)) return fail(S_ISLNK(st.st_mode) ? ELOOP : EINVAL);
    if (is_open_database_file(st.st_dev, st.st_ino)) return fail(EPERM);
    const std::string self = "/proc/self/fd/" + std::to_string(probe.get());
    constexpr int kFlags = O_NONBLOCK | O_CLOEXEC;
    Fd fd(::open(self.c_str(), O_RDWR | kFlags));
    // A file of ours left read-only can still be judged (an exclusive lock on
    // a file open for reading only is refused on NFS: the process id decides).
    if (!fd.valid() && errno == EACCES) fd.reset(::open(self.c_str(), O_RDONLY | kFlags));
    if (!fd.valid()) return fail(errno);
    return fd;
}

// Opens `name` under `dir` and takes its lock when nobody holds it; see
// claim_work_file.
std::optional<Fd> claim_at(int dir, const std::string& name, bool create) {
    auto fd = open_lockable_at(dir, name, create);
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (flock_retrying(fd->get(), LOCK_EX | LOCK_NB) == EWOULDBLOCK) return std::nullopt;
    // The name may have been removed, or given to another file, meanwhile.
    struct stat now {};
    if (::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev ||
        now.st_ino != st.st_ino) {
        return std::nullopt;
    }
    return fd;
}

}  // namespace

bool lock_new_work_file(int fd) {
    // Any failure but a removal leaves the file to its creator unlocked.
    (void)flock_retrying(fd, LOCK_EX);
    struct stat st {};
    return ::fstat(fd, &st) != 0 || st.st_nlink > 0;
}

Result<Fd> hold_lock_file(const std::string& path) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        int error = 0;
        auto fd = open_lockable_at(AT_FDCWD, path, true, &error);
        if (!fd) {
            if (error == EEXIST || error == ENOENT) continue;  // made or removed meanwhile: look again
            return err(error == EPERM ? std::string(kOpenDatabaseFileText) : os_error_text(error));
        }
        if (lock_new_work_file(fd->get())) return std::move(*fd);
    }
    return err(os_error_text(EAGAIN));
}

Result<LockedFolder> create_locked_folder(std::string path_template) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string path = path_template;
        if (!::mkdtemp(path.data())) return err(os_error_text(errno));
        const std::string lock_path = join_dir(path, kWorkLockName);
        Fd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) {
            const int e = errno;
            // A clean-up took the new folder for a leftover and removes it.
            if (e == EEXIST || e == ENOENT) continue;
            ::rmdir(path.c_str());
            return err(os_error_text(e));
        }
        if (lock_new_work_file(fd.get())) return LockedFolder{std::move(path), std::move(fd)};
    }
    return err(os_error_text(EAGAIN));
}

std::optional<Fd> claim_work_file(const std::string& path) { return claim_at(AT_FDCWD, path, false); }

std::optional<Fd> claim_lock_file(const std::string& path) { return claim_at(AT_FDCWD, path, true); }

std::optional<Fd> claim_work_folder(const std::string& path) {
    Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) return std::nullopt;
    return claim_at(dir.get(), std::string(kWorkLockName), true);
}

}  // namespace nb
