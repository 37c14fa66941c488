#include "base/work_lock.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
// our folders may be a hard link to the library (see open_checked). A
// missing name is made new when `create` is set.
OpenedFile open_lockable_at(int dir, const std::string& name, bool create) {
    constexpr OpenRules kRules{.refuse_link = true, .regular_only = true};
    OpenedFile opened = open_checked_at(dir, name, O_RDWR | O_NONBLOCK, kRules);
    // A file of ours left read-only can still be judged (an exclusive lock on
    // a file open for reading only is refused on NFS: the process id decides).
    if (!opened.ok() && opened.error == EACCES) opened = open_checked_at(dir, name, O_RDONLY | O_NONBLOCK, kRules);
    if (!opened.ok() && opened.error == ENOENT && create) {
        // Made by this very open: nothing stood there, so nothing else can be meant.
        opened.fd.reset(::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        opened.error = opened.fd.valid() ? 0 : errno;
    }
    return opened;
}

// Opens `name` under `dir` and takes its lock when nobody holds it; see
// claim_work_file.
std::optional<Fd> claim_at(int dir, const std::string& name, bool create) {
    OpenedFile opened = open_lockable_at(dir, name, create);
    if (!opened.ok()) return std::nullopt;
    struct stat st {};
    if (::fstat(opened.fd.get(), &st) != 0) return std::nullopt;
    if (flock_retrying(opened.fd.get(), LOCK_EX | LOCK_NB) == EWOULDBLOCK) return std::nullopt;
    // The name may have been removed, or given to another file, meanwhile.
    struct stat now {};
    if (::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev ||
        now.st_ino != st.st_ino) {
        return std::nullopt;
    }
    return std::move(opened.fd);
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
        OpenedFile opened = open_lockable_at(AT_FDCWD, path, true);
        if (!opened.ok()) {
            // Made or removed meanwhile: look again.
            if (opened.refusal.empty() && (opened.error == EEXIST || opened.error == ENOENT)) continue;
            return err(opened.error_text());
        }
        if (lock_new_work_file(opened.fd.get())) return std::move(opened.fd);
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
