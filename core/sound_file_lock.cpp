#include "core/sound_file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "base/files.h"
#include "base/os_error.h"
#include "base/work_lock.h"

namespace nb {

namespace {

constexpr std::string_view kNotHeldText = "The library's sound files could not be locked, so nothing was changed: ";

std::string not_held_text(const std::string& reason) { return std::string(kNotHeldText) + reason; }

// Whether the folder open as `folder` takes an exclusive lock through a
// descriptor for reading: asked through a descriptor of its own, since a
// refused change of a lock held may let go of the lock itself. A lock held
// by another is an answer too.
bool folder_takes_exclusive_locks(const std::string& library_dir) {
    Fd probe(::open(library_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!probe.valid()) return false;
    const int refused = lock_with_lock_call(probe.get(), LOCK_EX | LOCK_NB);
    return refused == 0 || refused == EWOULDBLOCK;
}

}  // namespace

SoundFileLock::SoundFileLock(const std::string& library_dir, Mode mode) {
    Fd folder(::open(library_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        error_ = not_held_text(errno == ENOENT ? "the library folder " + library_dir +
                                                     " is missing (removed or moved away while in use)."
                                               : "the library folder " + library_dir + " cannot be opened (" +
                                                     os_error_text(errno) + ").");
        return;
    }
    // Every holder on one file system decides alike: a shared holder, whose
    // own lock of the folder would be granted, asks whether an exclusive
    // one would be, and takes the lock file where it would not.
    if (mode == Mode::ExclusiveIfFree) {
        const int refused = lock_with_lock_call(folder.get(), LOCK_EX | LOCK_NB);
        if (refused == 0) {
            folder_ = std::move(folder);
            return;
        }
        if (refused == EWOULDBLOCK) return;
        // Held by the lock file on this file system, and free only where
        // nobody holds the folder alone either.
        const int beside = lock_with_lock_call(folder.get(), LOCK_SH | LOCK_NB);
        if (beside == EWOULDBLOCK) return;
        Claim file = claim_lock_file(join_dir(library_dir, kSoundFileLockName));
        if (!file) return;
        file_ = std::move(*file);
        if (beside == 0) folder_ = std::move(folder);
        return;
    }
    const bool by_folder = mode == Mode::Exclusive ? lock_with_lock_call(folder.get(), LOCK_EX) == 0
                                                   : folder_takes_exclusive_locks(library_dir) &&
                                                         lock_with_lock_call(folder.get(), LOCK_SH) == 0;
    if (by_folder) {
        folder_ = std::move(folder);
        return;
    }
    // The folder's shared lock first, where it is granted: a program whose
    // exclusive lock of the folder is granted waits for it, as this one
    // waits for that program's.
    const bool beside = lock_with_lock_call(folder.get(), LOCK_SH) == 0;
    auto file = hold_lock_file(join_dir(library_dir, kSoundFileLockName),
                               mode == Mode::Shared ? LockMode::shared : LockMode::exclusive);
    if (!file) {
        error_ = not_held_text(file.error());
        return;
    }
    file_ = std::move(*file);
    if (beside) folder_ = std::move(folder);
}

}  // namespace nb
