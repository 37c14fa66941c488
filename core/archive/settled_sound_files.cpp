#include "core/archive/settled_sound_files.h"

#include <mutex>

#include "core/rewrite/pending_rewrites.h"

namespace nb {

namespace {

// A note settled at once leaves none; one that comes back each time is one
// that cannot be put right now, and is told.
constexpr int kSettlingTries = 3;

}  // namespace

Result<SoundFileLock> hold_settled_sound_files(CoreState& core, SoundFileLock::Mode mode) {
    for (int attempt = 0; attempt < kSettlingTries; ++attempt) {
        {
            // The lock first, as every holder of both takes them: a live
            // rewrite holds it alone from its note to its record, so a note
            // seen under it is one a rewrite that died left.
            SoundFileLock lock(core.paths.library_dir, mode);
            if (!lock.held()) return err(kSoundFilesUnlockedStatus, lock.error());
            bool noted = false;
            {
                std::lock_guard<std::mutex> db_lock(core.db_mutex);
                noted = rewrite::any_note(core.db);
            }
            if (!noted) return lock;
        }
        // Settled with the lock held alone, which the one above kept out.
        rewrite::settle_pending_rewrites(core);
    }
    return err(503, kUnsettledRewriteText);
}

}  // namespace nb
