#pragma once
// A sound's file and the row that describes it change together. A rewrite
// (a trim, a normalisation) puts its new file in place and records what the
// file holds while it holds this lock alone, and a delete removes the row
// and then the file while it holds it alone; a reader that pairs rows with
// files (the export) holds it shared while it reads a file's row and opens
// the file, and then reads the file it opened at its leisure, since a
// rewrite never writes into a file but renames a new one over it. A
// replacement of the library holds it alone while it swaps the rows and
// while it removes the files no row uses any more, so that no rewrite's
// check, rename and row update, and no delete's row and file, straddle the
// swap.
//
// It is a lock on the library folder itself, so every process on the
// library takes part, and every thread of one (each holder opens the folder
// anew). A folder can only be opened for reading, and some file systems
// (NFS) refuse an exclusive lock on what is open for reading only: there
// every holder, shared or alone, takes the lock file
// ".nimbrel-sound-files.lock" in the library folder instead, which it opens
// for writing, and holds the folder's shared lock beside it. Programs on one
// library need not meet the same refusals (one on a machine whose locks are
// granted, one whose file system refuses them): the folder's shared lock
// keeps such a holder and the other's exclusive ones apart, so that neither
// takes the lock alone while the other changes a sound. Where neither can
// be locked the lock is not held, and the holder does not go on: it answers
// with error().
#include <string>
#include <string_view>

#include "base/fd.h"

namespace nb {

// What a request that cannot go on without the lock is answered where it
// cannot be held: a condition of the disk the library is on (a file system
// mounted without locks), which the user can mend, not a fault of the
// program.
inline constexpr int kSoundFilesUnlockedStatus = 503;

// The lock file's name in the library folder.
inline constexpr const char* kSoundFileLockName = ".nimbrel-sound-files.lock";

class SoundFileLock {
public:
    // ExclusiveIfFree: held alone, but only where nobody holds it now;
    // otherwise it is not held, and error() is empty. For a start-up, which
    // must not wait on another program's change.
    enum class Mode { Shared, Exclusive, ExclusiveIfFree };

    // Waits for the lock of the library folder `library_dir` and holds it
    // until the object goes.
    SoundFileLock(const std::string& library_dir, Mode mode);

    bool held() const { return folder_.valid() || file_.valid(); }
    // Why it is not held, and what to do about it.
    const std::string& error() const { return error_; }

private:
    Fd folder_;  // locked alone, shared, or (beside `file_`) shared
    Fd file_;
    std::string error_;
};

}  // namespace nb
