#include "base/work_lock.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>

#include "base/files.h"
#include "base/new_files.h"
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
    // A lock needs no more than a file to read: one of another user's, or on
    // a disk mounted read-only, locks as well (an exclusive lock on a file
    // open for reading only is refused on NFS: the process id decides).
    if (!opened.ok() && (opened.error == EACCES || opened.error == EROFS)) {
        opened = open_checked_at(dir, name, O_RDONLY | O_NONBLOCK, kRules);
    }
    if (!opened.ok() && opened.error == ENOENT && create) {
        // Made by this very open: nothing stood there, so nothing else can be
        // meant. Readable by all, so that a run as another user (under sudo)
        // leaves a lock file every later run can still take.
        opened.fd.reset(::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        opened.error = opened.fd.valid() ? 0 : errno;
        if (opened.fd.valid()) (void)::fchmod(opened.fd.get(), 0644);  // whatever the umask took away
    }
    return opened;
}

// Whether `name` under `dir` (a descriptor or AT_FDCWD) stands for the file
// open as `fd`: a lock taken on a file is worth something only as long as
// its name still leads to it.
bool name_stands_for(int fd, int dir, const std::string& name) {
    struct stat mine {}, named {};
    return ::fstat(fd, &mine) == 0 && ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

bool name_stands_for(const std::string& path, int fd) { return name_stands_for(fd, AT_FDCWD, path); }

// A lock file this user may not even read (another user's, made by an
// earlier version for its owner alone) holds nothing but its lock: a new,
// readable one, locked before anyone can see it, is renamed over it. Should
// that user's run be between its lock and its end at this very moment, the
// two overlap once; every later run of either takes the new file. None when
// another file took the name meanwhile: the caller looks again.
Result<std::optional<Fd>> take_over_lock_name(const std::string& path) {
    auto made = create_work_file(folder_of(path), "", 0644);
    if (!made) return std::move(made).take_error();
    (void)::fchmod(made->fd.get(), 0644);
    if (::rename(made->path.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(made->path.c_str());
        return err(os_error_text(e));
    }
    if (!name_stands_for(path, made->fd.get())) return std::optional<Fd>{};
    return std::optional<Fd>{std::move(made->fd)};
}

// Why the entry at `path` cannot serve as a lock file, and what to do.
std::string lock_file_in_the_way(const std::string& path, const OpenedFile& opened) {
    if (!opened.refusal.empty()) {
        return path + " cannot serve as a lock file: " + opened.refusal +
               ". Remove this name of it, and a lock file is made in its place.";
    }
    switch (opened.error) {
        case ELOOP:
            return path + " is a symbolic link, and a lock file must be a file of its own. Remove the link (what it "
                          "leads to is not needed), and a lock file is made in its place.";
        case EISDIR:
            return path + " is a folder, where a lock file belongs. Move the folder elsewhere, and a lock file is "
                          "made in its place.";
        case EINVAL:
            return path + " is not a plain file, and a lock file must be one. Remove it, and a lock file is made in "
                          "its place.";
        case EACCES:
        case EPERM:
            return path + " is a lock file this user may not read, and it cannot be replaced in its folder. Make it "
                          "readable to all (chmod a+r) or remove it, as its owner, and the lock works again.";
        default:
            return path + " cannot serve as a lock file: " + opened.error_text();
    }
}

// Opens `name` under `dir` and takes its lock when nobody holds it; see
// claim_work_file.
std::optional<Fd> claim_at(int dir, const std::string& name, bool create) {
    OpenedFile opened = open_lockable_at(dir, name, create);
    if (!opened.ok()) return std::nullopt;
    if (flock_retrying(opened.fd.get(), LOCK_EX | LOCK_NB) == EWOULDBLOCK) return std::nullopt;
    // The name may have been removed, or given to another file, meanwhile.
    if (!name_stands_for(opened.fd.get(), dir, name)) return std::nullopt;
    return std::move(opened.fd);
}

constexpr std::string_view kWorkFilePrefix = ".nbw-";
constexpr std::size_t kWorkFileTagLength = 12;
constexpr std::string_view kTagLetters = "abcdefghijklmnopqrstuvwxyz0123456789";

// A random tag for a work file's name. The system's random source is asked
// first; without it the tag still differs between calls and processes.
std::string random_tag() {
    unsigned char bytes[kWorkFileTagLength];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, GRND_NONBLOCK);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled < sizeof bytes) {
        thread_local std::mt19937_64 fallback(std::random_device{}() ^ static_cast<std::uint64_t>(::getpid()));
        for (; filled < sizeof bytes; ++filled) bytes[filled] = static_cast<unsigned char>(fallback());
    }
    std::string tag;
    for (unsigned char b : bytes) tag.push_back(kTagLetters[b % kTagLetters.size()]);
    return tag;
}

}  // namespace

Result<WorkFile> create_work_file(const std::string& dir, std::string_view extension, mode_t mode) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string name = std::string(kWorkFilePrefix) + random_tag();
        if (!extension.empty()) name.append(".").append(extension);
        std::string path = join_dir(dir, name);
        Fd fd(::open(path.c_str(), kNewFileFlags, mode));
        if (!fd.valid()) {
            if (errno == EEXIST) continue;  // someone's file or link: never ours to take
            return err(os_error_text(errno));
        }
        // A start-up's clean-up may remove the new file before it is locked: another is made.
        if (lock_new_work_file(fd.get())) return WorkFile{std::move(fd), std::move(path)};
    }
    return err(os_error_text(EEXIST));
}

bool is_work_file_name(std::string_view name) {
    if (name.substr(0, kWorkFilePrefix.size()) != kWorkFilePrefix) return false;
    name.remove_prefix(kWorkFilePrefix.size());
    if (name.size() < kWorkFileTagLength) return false;
    for (char c : name.substr(0, kWorkFileTagLength)) {
        if (kTagLetters.find(c) == std::string_view::npos) return false;
    }
    name.remove_prefix(kWorkFileTagLength);
    if (name.empty()) return true;
    if (name.front() != '.' || name.size() == 1) return false;
    return name.find_first_of("./") == 0 && name.find_first_of("./", 1) == std::string_view::npos;
}

bool remove_leftover_work_file(const std::string& path, const std::function<bool()>& keep) {
    // A work file has this one name: a file with others (the library's
    // database among them) is someone else's.
    auto claimed = claim_at(AT_FDCWD, path, false);
    if (!claimed) return false;
    struct stat st {};
    if (::fstat(claimed->get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return false;
    if (keep && keep()) return false;
    // Still the file locked: a name given to another file meanwhile stays.
    if (!name_stands_for(path, claimed->get())) return false;
    return ::unlink(path.c_str()) == 0;
}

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
            if (opened.refusal.empty() && (opened.error == EACCES || opened.error == EPERM) &&
                S_ISREG(opened.st.st_mode)) {
                auto taken = take_over_lock_name(path);
                if (!taken) return err(lock_file_in_the_way(path, opened));
                if (*taken) return std::move(**taken);
                continue;
            }
            return err(lock_file_in_the_way(path, opened));
        }
        // Any failure but a change of the name leaves the file to its taker
        // unlocked (a file system without such locks).
        (void)flock_retrying(opened.fd.get(), LOCK_EX);
        // Held only if the name still stands for the file locked. Whoever held
        // it may have removed the name, and the file lives on under another
        // (a hard link; NFS and FUSE rename a removed file that is still
        // open) while a newcomer makes a new file at the name and locks that.
        if (name_stands_for(path, opened.fd.get())) return std::move(opened.fd);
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
