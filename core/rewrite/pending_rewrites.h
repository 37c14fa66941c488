#pragma once
// The moment of a rewrite between its new file taking the sound's name and
// its row telling of it. No file system renames and commits in one step, so
// the old file is kept under a second name (a work file's, "kept") through
// that moment, and the rewrite is noted in the library (pending_rewrites)
// in a transaction committed before the old file is given that name. The
// note goes in the very transaction that records the new file. So whatever
// instant a program dies at, what it leaves tells what happened:
//
// - a note whose kept name stands: the record never committed, and the old
//   file, which the row tells of, goes back to the sound's name;
// - a note whose kept name does not stand: the sound's file was never
//   touched (or was put back already), and only the note goes;
// - a kept file no note names: a leftover of a rewrite that was recorded
//   (leftovers.h removes it).
//
// A rewrite notes, renames and records while it holds the sound file lock
// alone (sound_file_lock.h), a lock by the library folder's name that no
// rename of a sound moves; so a note found while that lock is held alone is
// the note of a rewrite that died, or could not put its old file back, and
// is settled then: at start-up (only where nobody holds the lock: a program
// never waits on another's change to start), by each rewrite as it places
// its file, and by a trim or levelling before it reads a sound.
#include <cstdint>
#include <string>

#include "base/result.h"
#include "core/core_state.h"
#include "core/db.h"
#include "core/sound_row.h"

namespace nb::rewrite {

// Notes, in the caller's write transaction, that the sound of `row`, whose
// file is at `path`, is about to keep its old file as `kept`. The note's id.
Result<std::int64_t> note_pending_rewrite(Database& db, const SoundRowRead& row, const std::string& path,
                                          const std::string& kept);

// The note's statement, for the transaction that records the new file.
Status forget_pending_rewrite(Database& db, std::int64_t note);

// Gives the sound's file at `path` the second name `kept`, which nothing
// may stand at. A file system without second names of one file (FAT, exFAT,
// some network and FUSE file systems) has the file renamed to `kept`: the
// sound's name then stands for nothing until the new file takes it.
Status keep_old_file(const std::string& path, const std::string& kept);

// Puts the old file kept as `kept` back at `path`, over what stands there;
// where both names are the one file, `kept` goes. Nothing at `kept` is
// nothing to put back. The folder is synced: what the row tells of is at
// its name on the disk before anything else is changed.
Status put_back_old_file(const std::string& kept, const std::string& path);

// Settles every note, as above; the caller holds the sound file lock alone
// and the database mutex. A note whose row is gone (the sound deleted, the
// library replaced) puts nothing back: its kept file is then a leftover.
void settle_pending_rewrites(Database& db, const std::string& library_dir);

// Takes the locks and settles the notes, when there are any. `wait`: for
// the sound file lock; without it, notes are left while another holds it.
void settle_pending_rewrites(CoreState& core, bool wait = true);

// Whether any note stands; a library that cannot tell has none. The caller
// holds the database mutex.
bool any_note(Database& db);

// Whether a note names `path` as its kept file; unsure (a database error),
// it does. The caller holds the database mutex.
bool kept_by_pending_rewrite(Database& db, const std::string& path);

}  // namespace nb::rewrite
