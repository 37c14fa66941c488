#include "base/work_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <random>

#include "base/files.h"
#include "base/new_files.h"
#include "base/os_error.h"

namespace nb {

namespace {

// Enough for any race of a new work file with clean-ups; a loop past it
// means something else is wrong.
constexpr int kAttempts = 100;

std::atomic<LockCall> g_lock_call{nullptr};
std::atomic<LockStageHook> g_lock_stage_hook{nullptr};

void lock_stage(const char* stage) {
    if (const LockStageHook hook = g_lock_stage_hook.load(std::memory_order_relaxed)) hook(stage);
}

// 0 or the errno of the refusal.
int flock_retrying(int fd, int op) {
    const LockCall call = g_lock_call.load(std::memory_order_relaxed);
    for (;;) {
        if ((call ? call(fd, op) : ::flock(fd, op)) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

// Makes the lock file `name` under `dir` where nothing stands: made by this
// very open, so nothing else can be meant. Readable by all, so that a run as
// another user (under sudo) leaves a lock file every later run can still take.
OpenedFile create_lockable_at(int dir, const std::string& name) {
    OpenedFile made;
    made.fd.reset(::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    made.error = made.fd.valid() ? 0 : errno;
    if (made.fd.valid()) (void)::fchmod(made.fd.get(), 0644);  // whatever the umask took away
    return made;
}

bool opened_for_reading_only(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags != -1 && (flags & O_ACCMODE) == O_RDONLY;
}

// Whether `name` under `dir` (a descriptor or AT_FDCWD) stands for the file
// open as `fd`: a lock taken on a file is worth something only as long as
// its name still leads to it.
bool name_stands_for(int fd, int dir, const std::string& name) {
    struct stat mine {}, named {};
    return ::fstat(fd, &mine) == 0 && ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           same_file(mine, named);
}

bool name_stands_for(const std::string& path, int fd) { return name_stands_for(fd, AT_FDCWD, path); }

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

// A read-only lock file whose lock was refused, and that could not be
// replaced by one this user can write.
std::string read_only_lock_file_in_the_way(const std::string& path) {
    return path + " is a lock file this user may only read, which its file system will not lock for it, and it "
                  "cannot be replaced in its folder. Make it writable to this user or remove it, as its owner, and "
                  "the lock works again.";
}

std::string lock_refused_text(const std::string& path, int error) {
    return path + " cannot be locked: its file system refused the lock (" + os_error_text(error) +
           "). Mount it with file locks (on NFS, with its lock service running), and the lock works again.";
}

// Why a lock file could not be made at `path`.
std::string lock_file_not_made(const std::string& path, int error) {
    if (error == ENOENT) {
        return "The folder " + folder_of(path) + " is missing (removed or moved away while in use), so the lock file " +
               path + " cannot be made in it.";
    }
    return "The lock file " + path + " cannot be made: " + os_error_text(error);
}

// ---- The protocol every lock file is taken by ----
//
// A round opens the file at the name (or makes it where nothing stands),
// takes its lock, and counts it held only while the name still stands for
// the file locked: whoever held it may have removed the name meanwhile, and
// the file lives on under another (a hard link; NFS and FUSE rename a
// removed file that is still open) while a newcomer makes a new file at the
// name and locks that. A round that finds the name changed under it is lost
// to whoever changed it, and the next round looks again.
//
// A file this user may not lock (another user's, which it may not read, or
// may only read where the file system will not lock a file open for reading
// only) holds nothing but its lock, and is replaced by a new one. Only the
// very file that was found so is replaced: a name that came to stand for
// another file between the look and the lock (one a run of this user just
// put there) is looked at again.

// What a round does where nothing stands at the name.
enum class Missing {
    skip,
    make,          // a lock file nobody takes over
    make_guarded,  // one a file this user may not lock is replaced at: made under its guard
};

struct Round {
    enum Kind {
        held,        // `fd` locked, its name standing for it
        lost,        // the name changed meanwhile
        missing,     // nothing at the name, and nothing to be made
        busy,        // locked by another, and the round was not to wait
        not_ours,    // `seen`, a file this user may not lock
        refused,     // the file system refused the lock of `fd`
        in_the_way,  // `opened`: what stands at the name cannot serve
        not_made,    // `error`: no lock file could be made at the name
        failed,      // `text`
    };
    Kind kind = lost;
    Fd fd;
    bool made = false;      // `fd` is a file this round made
    struct stat seen {};    // not_ours
    bool readable = false;  // not_ours: a file this user may read
    OpenedFile opened;      // in_the_way
    int error = 0;          // refused, not_made, failed (the system's, if any)
    std::string text;       // failed
};

Round round_of(Round::Kind kind) {
    Round r;
    r.kind = kind;
    return r;
}

Result<std::optional<Fd>> make_lock_file(const std::string& path);

bool may_not_open(const OpenedFile& opened) {
    return opened.refusal.empty() && (opened.error == EACCES || opened.error == EPERM || opened.error == EROFS);
}

// One round of taking the lock of `name` under `dir` (a descriptor or
// AT_FDCWD; AT_FDCWD alone for Missing::make_guarded) with flock's `how`.
Round lock_round(int dir, const std::string& name, int how, Missing missing) {
    // Never a database file this process has open: closing any descriptor
    // of that file would drop SQLite's locks on it, and a name in our
    // folders may be a hard link to the library (see open_checked).
    constexpr OpenRules kRules{.refuse_link = true, .regular_only = true};
    OpenedFile opened = open_checked_at(dir, name, O_RDWR | O_NONBLOCK, kRules);
    bool made = false;
    if (!opened.ok() && opened.refusal.empty() && opened.error == ENOENT) {
        if (missing == Missing::skip) return round_of(Round::missing);
        if (missing == Missing::make_guarded) {
            auto guarded = make_lock_file(name);
            if (!guarded) {
                Round r = round_of(Round::failed);
                Error failure = std::move(guarded).take_error();
                r.text = std::move(failure.message);
                r.error = failure.errnum;
                return r;
            }
            if (!*guarded) return round_of(Round::lost);  // made by another meanwhile
            opened.fd = std::move(**guarded);
        } else {
            opened = create_lockable_at(dir, name);
            if (!opened.ok()) {
                if (opened.error == EEXIST) return round_of(Round::lost);
                Round r = round_of(Round::not_made);
                r.error = opened.error;
                return r;
            }
        }
        made = true;
    } else if (may_not_open(opened)) {
        // A lock needs no more than a file to read: one of another user's,
        // or on a disk mounted read-only, locks as well where the file
        // system allows it (NFS refuses an exclusive lock on a file open
        // for reading only). It must be the very file this user may not
        // write: the name may stand for another by now.
        const struct stat refused_writing = opened.st;
        lock_stage("read-write-refused");
        opened = open_checked_at(dir, name, O_RDONLY | O_NONBLOCK, kRules);
        const bool same = same_file(opened.st, refused_writing);
        if (!same && (opened.ok() || may_not_open(opened))) return round_of(Round::lost);
        if (!opened.ok() && (opened.error == EACCES || opened.error == EPERM) && S_ISREG(opened.st.st_mode)) {
            Round r = round_of(Round::not_ours);
            r.seen = opened.st;
            return r;
        }
    }
    if (!opened.ok()) {
        if (opened.refusal.empty() && opened.error == ENOENT) return round_of(Round::lost);  // removed meanwhile
        Round r = round_of(Round::in_the_way);
        r.opened = std::move(opened);
        return r;
    }
    if (const int refused = flock_retrying(opened.fd.get(), how)) {
        if (refused == EWOULDBLOCK) return round_of(Round::busy);
        Round r = round_of(opened_for_reading_only(opened.fd.get()) ? Round::not_ours : Round::refused);
        r.readable = true;
        r.error = refused;
        r.made = made;
        if (::fstat(opened.fd.get(), &r.seen) != 0) return round_of(Round::lost);
        r.fd = std::move(opened.fd);
        return r;
    }
    if (!name_stands_for(opened.fd.get(), dir, name)) return round_of(Round::lost);
    Round r = round_of(Round::held);
    r.fd = std::move(opened.fd);
    r.made = made;
    return r;
}

// Between lost rounds: a round is lost only to another run's change of the
// name, so the runs go on taking turns as long as any holds it; a pause
// that grows keeps a crowd of them from spinning.
void after_lost_round(int lost) {
    if (lost < 16) {
        ::sched_yield();
    } else {
        ::poll(nullptr, 0, 1);
    }
}

// The file standing at a lock file's name for changes to that name: see
// NameGuard. Another user's killed run may have left one this user cannot
// lock; it is replaced under a second guard of this user's own, which no
// other user's run ever makes.
std::string guard_path(const std::string& lock_path) { return lock_path + ".guard"; }
std::string own_guard_path(const std::string& lock_path) {
    return lock_path + ".guard-" + std::to_string(static_cast<unsigned long>(::geteuid()));
}

// Which guard a take-over of a name is made under.
enum class TakeOver {
    never,          // a file this user may not lock is in the way
    under_guard,    // the lock file's own guard
    under_own_guard,
};

Result<Fd> hold_name(const std::string& path, int how, Missing missing, TakeOver take_over,
                     const std::string& lock_path, const std::string& cannot_make = {});

// Every change that puts a file at a lock file's name (its making, and the
// take-over of one this user cannot lock) is made under the lock of a
// second file beside it, its guard: a rename cannot be told to replace only
// the file that was looked at, so the look and the rename must be made with
// no other change in between. A lock in the name's own file cannot serve:
// the take-over is for a file this user cannot lock. Nor can the name be
// changed in one step that checks what it replaces: an exchange of the two
// files (renameat2) is missing on some file systems (NFS among them) and
// its undoing, when the wrong file came back, is a second change others
// may see; a second name for the old file (link) is refused for another
// user's file that this user may not read, where hard links are protected.
// A plain lock file, of which this user makes every new one, serves on
// every file system that has locks at all.
//
// The guard is made by whoever needs it and removed by its holder, as any
// lock file whose name its holder removes, so none stays behind; a run
// killed while holding it leaves one the next run takes and removes, or
// replaces when it is another user's it cannot lock. Removals of the lock
// file itself need no guard: a removed name is made again under it.
class NameGuard {
public:
    // The guard of the lock file `lock_path`, or with `own` the guard of
    // that guard. `cannot_replace`, when given, answers a guard that cannot
    // be made for a take-over (a folder this user may not write, say).
    static Result<NameGuard> take(const std::string& lock_path, bool own, const std::string& cannot_replace = {}) {
        NameGuard guard;
        guard.path_ = own ? own_guard_path(lock_path) : guard_path(lock_path);
        auto held = hold_name(guard.path_, LOCK_EX, Missing::make, own ? TakeOver::never : TakeOver::under_own_guard,
                              lock_path, cannot_replace);
        if (!held) return std::move(held).take_error();
        guard.fd_ = std::move(*held);
        return guard;
    }

    NameGuard(NameGuard&&) = default;
    NameGuard& operator=(NameGuard&&) = delete;
    ~NameGuard() {
        if (fd_.valid()) release_lock_file(path_, fd_);
    }

private:
    NameGuard() = default;
    std::string path_;
    Fd fd_;
};

// Makes the lock file at `path` when nothing stands there, under its guard.
// None when something was made there meanwhile: the caller looks again.
Result<std::optional<Fd>> make_lock_file(const std::string& path) {
    auto guard = NameGuard::take(path, false);
    if (!guard) return std::move(guard).take_error();
    OpenedFile made = create_lockable_at(AT_FDCWD, path);
    if (made.ok()) return std::optional<Fd>{std::move(made.fd)};
    if (made.error == EEXIST) return std::optional<Fd>{};
    return Error{lock_file_not_made(path, made.error), 0, made.error};
}

// A lock file this user cannot lock (another user's, which it may not even
// read, made by an earlier version for its owner alone; or one it may only
// read, on a file system that will not lock such a file) holds nothing but
// its lock: a new, readable one, locked before anyone can see it, is renamed
// over it. Only the file that was looked at (`seen`) is replaced, and only
// under the name's guard (`own`: the guard's own, for a guard): of several
// runs meeting that file at once, one replaces it and the others find the
// new file at the name and wait on its lock. Should a run of the file's
// owner be between its lock and its end at this very moment, the two
// overlap once; every later run of either takes the new file. None when
// another file took the name meanwhile: the caller looks again.
// `cannot_replace` is the answer when the new file cannot be put in place.
Result<std::optional<Fd>> take_over_lock_name(const std::string& path, const struct stat& seen, bool own,
                                              const std::string& lock_path, const std::string& cannot_replace) {
    auto guard = NameGuard::take(lock_path, own, cannot_replace);
    if (!guard) return std::move(guard).take_error();
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || !same_file(named, seen)) return std::optional<Fd>{};
    auto made = create_work_file(folder_of(path), "", 0644);
    if (!made) return err(cannot_replace);
    (void)::fchmod(made->fd.get(), 0644);
    // Its making leaves the file unlocked where the lock is refused.
    if (const int refused = flock_retrying(made->fd.get(), LOCK_EX | LOCK_NB)) {
        ::unlink(made->path.c_str());
        return err(lock_refused_text(lock_path, refused));
    }
    if (::rename(made->path.c_str(), path.c_str()) != 0) {
        ::unlink(made->path.c_str());
        return err(cannot_replace);
    }
    if (!name_stands_for(path, made->fd.get())) return std::optional<Fd>{};
    return std::optional<Fd>{std::move(made->fd)};
}

// Another user's file at the name of this user's own guard: no other user's
// run makes a file of that name, so it is nothing a killed run left, and it
// is never replaced.
std::string own_guard_of_another_user(const std::string& path, const std::string& lock_path) {
    return path + " belongs to another user, though only this user's runs make a file of that name (to replace " +
           guard_path(lock_path) + ", which another user's run left), so neither can be replaced. Remove both, as "
           "their owner, and the lock works again.";
}

// Holds the lock file at `path` by rounds until one holds it, taking over a
// file this user may not lock as `take_over` allows. A refused lock is
// told by the lock file `lock_path` (the one a user knows of), whatever
// guard of it was refused; `cannot_make`, when given, answers a file that
// cannot be made in a folder that is there.
Result<Fd> hold_name(const std::string& path, int how, Missing missing, TakeOver take_over,
                     const std::string& lock_path, const std::string& cannot_make) {
    for (int lost = 0;; ++lost) {
        Round round = lock_round(AT_FDCWD, path, how, missing);
        switch (round.kind) {
            case Round::held:
                return std::move(round.fd);
            case Round::lost:
            case Round::missing:
            case Round::busy:
                after_lost_round(lost);
                continue;
            case Round::not_ours: {
                OpenedFile unreadable;
                unreadable.error = EACCES;
                const std::string cannot_replace =
                    round.readable ? read_only_lock_file_in_the_way(path) : lock_file_in_the_way(path, unreadable);
                if (take_over == TakeOver::never) {
                    if (round.seen.st_uid != ::geteuid()) return err(own_guard_of_another_user(path, lock_path));
                    return err(cannot_replace);
                }
                auto taken =
                    take_over_lock_name(path, round.seen, take_over == TakeOver::under_own_guard, lock_path,
                                        cannot_replace);
                if (!taken) return std::move(taken).take_error();
                if (*taken) return std::move(**taken);
                after_lost_round(lost);
                continue;
            }
            case Round::refused:
                // A lock refused is never taken for one held; a file this
                // round made for nothing goes again.
                if (round.made && name_stands_for(path, round.fd.get())) ::unlink(path.c_str());
                return err(lock_refused_text(lock_path, round.error));
            case Round::in_the_way:
                return err(lock_file_in_the_way(path, round.opened));
            case Round::not_made:
                if (round.error != ENOENT && !cannot_make.empty()) return err(cannot_make);
                return Error{lock_file_not_made(lock_path, round.error), 0, round.error};
            case Round::failed:
                return Error{std::move(round.text), 0, round.error};
        }
    }
}

// Opens `name` under `dir` and takes its lock when nobody holds it; see
// Claim.
Claim claim_at(int dir, const std::string& name, Missing missing) {
    Round round = lock_round(dir, name, LOCK_EX | LOCK_NB, missing);
    Claim claim;
    if (round.kind == Round::held) {
        claim.lock = std::move(round.fd);
    } else if (round.kind == Round::refused) {
        // A lock file this round made for nothing goes again.
        if (round.made && name_stands_for(round.fd.get(), dir, name)) ::unlinkat(dir, name.c_str(), 0);
        claim.refused = true;
    }
    return claim;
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

std::string new_work_file_name(std::string_view extension) {
    std::string name = std::string(kWorkFilePrefix) + random_tag();
    if (!extension.empty()) name.append(".").append(extension);
    return name;
}

Result<WorkFile> create_work_file(const std::string& dir, std::string_view extension, mode_t mode) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string path = join_dir(dir, new_work_file_name(extension));
        Fd fd(::open(path.c_str(), kNewFileFlags, mode));
        if (!fd.valid()) {
            if (errno == EEXIST) continue;  // someone's file or link: never ours to take
            return os_error(errno);
        }
        // A start-up's clean-up may remove the new file before it is locked: another is made.
        const bool locked = flock_retrying(fd.get(), LOCK_EX) == 0;
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || st.st_nlink > 0) return WorkFile{std::move(fd), std::move(path), locked};
    }
    return os_error(EEXIST);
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

Removal remove_leftover_work_file(const std::string& path, const std::function<bool()>& keep) {
    // A work file has this one name: a file with others (the library's
    // database among them) is someone else's.
    Claim claimed = claim_at(AT_FDCWD, path, Missing::skip);
    if (!claimed) return {.refused = claimed.refused};
    struct stat st {};
    if (::fstat(claimed->get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return {};
    if (keep && keep()) return {};
    // Still the file locked: a name given to another file meanwhile stays.
    if (!name_stands_for(path, claimed->get())) return {};
    return {.removed = ::unlink(path.c_str()) == 0};
}

bool lock_new_work_file(int fd) {
    // Any failure but a removal leaves the file to its creator unlocked.
    (void)flock_retrying(fd, LOCK_EX);
    struct stat st {};
    return ::fstat(fd, &st) != 0 || st.st_nlink > 0;
}

Result<Fd> hold_lock_file(const std::string& path, LockMode mode) {
    return hold_name(path, mode == LockMode::shared ? LOCK_SH : LOCK_EX, Missing::make_guarded, TakeOver::under_guard,
                     path);
}

void release_lock_file(const std::string& path, Fd& held) {
    // Gone before its lock is let go: a waiter then finds the name gone, or
    // standing for a newer file, and looks again.
    if (held.valid() && name_stands_for(path, held.get())) ::unlink(path.c_str());
    held.reset();
}

int lock_with_lock_call(int fd, int operation) { return flock_retrying(fd, operation); }

void set_lock_stage_hook(LockStageHook hook) { g_lock_stage_hook.store(hook, std::memory_order_relaxed); }

void set_lock_call(LockCall call) { g_lock_call.store(call, std::memory_order_relaxed); }

Result<LockedFolder> create_locked_folder(std::string path_template) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string path = path_template;
        if (!::mkdtemp(path.data())) return os_error(errno);
        const std::string lock_path = join_dir(path, kWorkLockName);
        Fd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) {
            const int e = errno;
            // A clean-up took the new folder for a leftover and removes it.
            if (e == EEXIST || e == ENOENT) continue;
            ::rmdir(path.c_str());
            return os_error(e);
        }
        if (lock_new_work_file(fd.get())) return LockedFolder{std::move(path), std::move(fd)};
    }
    return err(os_error_text(EAGAIN));
}

Claim claim_work_file(const std::string& path) { return claim_at(AT_FDCWD, path, Missing::skip); }

Claim claim_lock_file(const std::string& path) { return claim_at(AT_FDCWD, path, Missing::make_guarded); }

Claim claim_work_folder(const std::string& path) {
    Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) return {};
    return claim_at(dir.get(), std::string(kWorkLockName), Missing::make);
}

}  // namespace nb
