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
//   file, which the row tells of, goes back to the sound's name, but only
//   over the very file the rewrite placed there (the note records what it
//   is), unchanged, or where nothing stands: anything else at the name is
//   a take the user saved since, which stays, and the old file is kept
//   beside it under a name the user finds, and told (put_back_old_file);
// - a note whose kept name does not stand: the sound's file was never
//   touched (or was put back already), and only the note goes;
// - a kept file no note names: a leftover of a rewrite that was recorded
//   (leftovers.h removes it).
//
// A note names its files by the sound's place in the library folder and the
// kept file's name beside it, so that it is settled wherever the folder is
// found next: moved, or reached through a symbolic link.
//
// Who settles a note. A rewrite notes, renames and records while it holds
// the sound file lock alone (sound_file_lock.h), a lock by the library
// folder's name that no rename of a sound moves; so a note found while that
// lock is held alone is the note of a rewrite that died, or could not put
// its old file back, and is settled then: by each rewrite as it places its
// file, by a delete before it sets a file aside, and by a trim or levelling
// before it reads a sound. A start never waits for that lock: where someone
// holds it, a note is settled when its writer is known to have ended. The
// note names the rewrite's new work file, which its writer holds locked
// from its making to its end (base/work_lock.h) under the work file's name
// and, once renamed, under the sound's: where neither is locked, the writer
// is gone. Such a note is settled inside a write transaction of the library
// that reads it anew, and the old file goes back (or beside) by one rename
// or exchange of its kept name, which only one settler can make: two
// settlers, or a settler and a holder of the lock, never both act on it,
// and every holder of the lock that changes sounds settles first. Notes of
// earlier versions name no work file; they wait for the lock.
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "core/core_state.h"
#include "core/db.h"
#include "core/file_identity.h"
#include "core/sound_row.h"

namespace nb::rewrite {

// A rewrite about to put its new file in place: the sound's file at `path`
// (its place in the library folder `place`, none for a path that tells
// none), the name `kept` its old file keeps through the moment, and the new
// file's work file name beside it, where its writer holds it locked (none
// where the file system gave no lock: the note then waits for the sound
// file lock), and what that new file is (`placed`: its identity as it was
// written, which a rename keeps), the one file its old file may go back
// over.
struct PendingRewrite {
    std::string path;
    std::optional<std::string> place;
    std::string kept;
    std::optional<std::string> work_file;
    std::optional<FileIdentity> placed;
};

// Notes the rewrite of the sound of `row`, in the caller's write
// transaction. The note's id.
Result<std::int64_t> note_pending_rewrite(Database& db, const SoundRowRead& row, const PendingRewrite& rewrite);

// The note's statement, for the transaction that records the new file.
Status forget_pending_rewrite(Database& db, std::int64_t note);

// Gives the sound's file at `path` the second name `kept`, which nothing
// may stand at. A file system without second names of one file (FAT, exFAT,
// some network and FUSE file systems) has the file renamed to `kept`: the
// sound's name then stands for nothing until the new file takes it.
Status keep_old_file(const std::string& path, const std::string& kept);

// What became of an old file kept as `kept` for the sound's file at `path`.
struct PutBack {
    // Where it was kept beside the file that stands at `path`, which is not
    // the one its change placed; none where it went back, or where only its
    // second name went.
    std::optional<std::string> beside;
};

// The one way a kept old file goes back, given `placed`, what the note
// recorded of the new file that took the sound's name (none: a note of an
// earlier version, or a change that placed none). Nothing at `kept` is
// nothing to put back. Then, by what stands at `path`:
// - nothing: the old file takes the name (never replacing one that came
//   meanwhile);
// - the kept file itself (the new file never took the name): `kept` goes;
// - that very new file, unchanged: the old file goes back over it, by an
//   exchange of the two names, undone where what came out was not that
//   file (a save that came between the look and the rename), so that no
//   other file is ever replaced; a file system that exchanges no names has
//   the name looked at just before one rename;
// - anything else (a take the user saved since, the new file written in
//   place, or any file where the note recorded none): it is the user's and
//   stays; the old file is kept beside it as "<name> (kept by
//   Nimbrel).<ext>", numbered where that is taken, and `beside` tells it.
// The folder is synced: what the row tells of is on the disk before
// anything else is changed.
Result<PutBack> put_back_old_file(const std::string& kept, const std::string& path,
                                  const std::optional<FileIdentity>& placed);

// What the user is told of an old file kept beside the sound's file at
// `path` as `beside`.
std::string kept_beside_text(const std::string& path, const std::string& beside);

// Tells that text once, at a start or after it (core/library_files.h).
void tell_kept_beside(CoreState& core, const std::string& path, const std::string& beside);

// Settles every note of `core`'s library, as above; the caller holds the
// sound file lock alone and the database mutex. A note whose row is gone
// (the sound deleted, the library replaced) puts nothing back: its kept
// file is then a leftover. An old file kept beside a file that stands is
// told.
void settle_pending_rewrites_held(CoreState& core);

// Settles the notes, when there are any, taking what it needs. `wait`: for
// the sound file lock, so that every note is settled, a live rewrite's once
// it has ended. Without it (a start), every note whose writer has ended is
// settled at once, whoever holds that lock, and a live writer's is left.
void settle_pending_rewrites(CoreState& core, bool wait = true);

// Whether any note stands; a library that cannot tell has none. The caller
// holds the database mutex.
bool any_note(Database& db);

// Whether a note names the file at `path` as the old file it keeps, by its
// name (a work file's, given once): wherever the note wrote its folder.
// Unsure (a database error), it does. The caller holds the database mutex.
bool kept_by_pending_rewrite(Database& db, const std::string& path);

}  // namespace nb::rewrite
