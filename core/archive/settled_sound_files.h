#pragma once
// What a backup or a replacement reads of the library folder must be what
// the rows tell of. The sound file lock (sound_file_lock.h) keeps out a
// live rewrite's rename and record, but not what one that died left: its new
// file under the sound's name and the recorded one under a second name
// (pending_rewrites.h), or, on a file system without second names of one
// file, no file at the sound's name at all. So the lock is held here only
// where no such note stands: a note seen while holding it is a dead
// rewrite's, and is settled before the lock is taken again.
#include "base/result.h"
#include "core/core_state.h"
#include "core/sound_file_lock.h"

namespace nb {

// Why the lock is not held where a rewrite left part-way could not be put
// right (its old file cannot be put back, or the library cannot be written
// to let its note go): nothing was read or changed.
inline constexpr const char* kUnsettledRewriteText =
    "A change of a sound that stopped part-way could not be put right, so the library's files were not read: "
    "check that the library folder and the library can be written, then try again.";

// The sound file lock in `mode` (Shared or Exclusive), taken where no note
// of a rewrite stands. A live rewrite is waited for, as the lock waits for
// it. Not held: the lock's own error (kSoundFilesUnlockedStatus), or
// kUnsettledRewriteText (503). The caller holds neither the lock nor the
// database mutex.
Result<SoundFileLock> hold_settled_sound_files(CoreState& core, SoundFileLock::Mode mode);

}  // namespace nb
