#pragma once
// Telling work in progress from what a killed run left behind.
//
// Every work file and folder is locked (flock, exclusive) by the process
// doing the work for as long as it is in use: a file through a descriptor of
// its own, a folder through a lock file inside it. The kernel drops the lock
// when the process ends, however it ends. A start-up clearing leftovers
// removes only what it can lock itself, and holds that lock while it removes
// it. Process ids in the names cannot decide this on their own: a copy of
// the program in another pid namespace (a sandbox, a container) or on another
// machine sharing the folder sees the worker's id as dead, or as some other
// live process.
//
// A new work file is briefly unlocked between its creation and the lock: a
// clean-up that takes it then removes it before the creator gets the lock,
// and the creator, finding its file gone, makes another.
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/fd.h"
#include "base/result.h"

namespace nb {

// The lock file inside a locked work folder.
inline constexpr std::string_view kWorkLockName = ".nimbrel-lock";

// Locks a newly created work file through `fd`, waiting while a clean-up
// holds it. The lock lasts as long as this open file does (a descriptor made
// by dup keeps it, another open of the same file does not matter). False when
// the file was removed before the lock was held: the caller makes a new one.
// Where the file system has no such locks the file is taken unlocked.
bool lock_new_work_file(int fd);

// Opens the lock file at `path`, creating it readable by all when missing,
// and locks it as above (shared with other shared holders, when asked).
// Held once the name stands for the file locked: a lock file removed or
// replaced meanwhile is opened (or made) again, for as long as others hold
// it in turn. Any file this user can lock serves; one it cannot (another
// user's, which it may not read, or may only read where the file system
// refuses to lock it) is replaced by a new one, by one run at a time, and
// only that very file: never one a run of this user put at the name
// meanwhile. A lock the file system refuses is never taken for one held.
// Errors name the entry in the way, or the folder missing, and say what to
// do about it; one where the file could not be made carries the system's
// error number (a full disk), for the caller to tell in words.
//
// Changes to the name are made under "<path>.guard" (and, to replace a
// guard another user's killed run left, "<path>.guard-<uid>"), each removed
// by its holder.
enum class LockMode { exclusive, shared };
Result<Fd> hold_lock_file(const std::string& path, LockMode mode = LockMode::exclusive);

// Lets go a lock file whose name goes with its lock: the name is removed if
// it still stands for the file `held` locks, then the lock goes with the
// descriptor. Whoever waits on it finds it removed and makes a new one.
void release_lock_file(const std::string& path, Fd& held);

// A folder made by mkdtemp from `path_template` (its "XXXXXX" replaced),
// with its lock file created and locked. A failure carries the system's
// error number.
struct LockedFolder {
    std::string path;
    Fd lock;
};
Result<LockedFolder> create_locked_folder(std::string path_template);

// A work file made new and locked beside the files it will replace, under a
// short hidden name of fixed length, ".nbw-" and 12 random letters or
// digits, then "." and `extension` (which may be empty: no dot then). No
// import gives a file such a name, the name adds the same few bytes to any
// folder's path, and nothing that stood anywhere is ever removed or taken
// over to make it: a name in use is passed over for another.
struct WorkFile {
    Fd fd;             // open for writing, locked where `locked`
    std::string path;  // `dir`/<name>
    // Whether the lock is held: a file system without such locks gives
    // the file unlocked, and then nobody can tell it is in use.
    bool locked = false;
};
Result<WorkFile> create_work_file(const std::string& dir, std::string_view extension, mode_t mode = 0644);

// Whether `name` (a name, not a path) has the form create_work_file gives.
bool is_work_file_name(std::string_view name);

// A name of that form, for a second name of a file that exists (given by
// link or rename) which must be known before it is given: the one who gives
// it never takes it where something already stands.
std::string new_work_file_name(std::string_view extension);

// For start-up clean-ups: removes the regular file at `path` (a link is
// never followed) when nobody holds its lock, it has no other name, and
// `keep` (asked while the lock is held) says it is not someone's file. The
// name is removed only while it still stands for the file locked. Held:
// it was removed; refused: its lock was refused, so whether it is someone's
// live work cannot be told, and it stays.
struct Removal {
    bool removed = false;
    bool refused = false;
};
Removal remove_leftover_work_file(const std::string& path, const std::function<bool()>& keep);

// For start-up clean-ups: the lock of what was found, taken when nobody
// holds it, for the caller to hold until it has removed the work. Not held
// when it is in use or cannot be judged (gone, not ours to open, not what
// the name says it is, ours only to read and its lock refused), and never
// where the file system refuses the lock: a lock refused is never a lock
// held, and work whose owner may live is never taken for a leftover.
struct Claim {
    std::optional<Fd> lock;
    // The file system refused the lock: nobody can tell here whether the
    // work is in use.
    bool refused = false;
    explicit operator bool() const { return lock.has_value(); }
    Fd& operator*() { return *lock; }
    Fd* operator->() { return &*lock; }
};

// A work file: the regular file itself (a link is never followed).
Claim claim_work_file(const std::string& path);
// A lock file standing for a work folder or a group of work files; made when
// missing, as an earlier version's work had none.
Claim claim_lock_file(const std::string& path);
// A work folder, by its lock file.
Claim claim_work_folder(const std::string& path);

// The call that takes every lock above: flock, unless a test puts in its
// place one that refuses what some file systems refuse. Null: flock again.
using LockCall = int (*)(int fd, int operation);
void set_lock_call(LockCall call);

// A lock of another kind (a folder's) taken through the same call: 0, or the
// errno of its refusal. EINTR is retried.
int lock_with_lock_call(int fd, int operation);

// For tests: called at named steps of taking a lock file, so that runs can
// be made to meet at the very step a race needs. "read-write-refused": the
// file at the name cannot be opened for writing, and is about to be opened
// for reading only.
using LockStageHook = void (*)(const char* stage);
void set_lock_stage_hook(LockStageHook hook);

}  // namespace nb
