#pragma once
// What a file is, beyond its name, and what a library records of each
// sound's file: the identity of the file whose audio the sound's row tells
// of (its length, size and waveform), recorded wherever a row is given its
// file (an import, a rewrite, a listing made anew from the file). A change
// chosen on the sound as listed compares it with the file it opened, so
// that audio another program put there since (written over in place, or
// renamed over it, of any size) is never taken for the audio listed.
//
// A replacement of the library records the identity of each file it keeps
// or places with the row that takes it. A row records none where it was
// made before files were recorded (or by a replacement before that); such a
// row is told from its file by its size alone, until its identity is
// recorded the first time the file is known to be the one it tells of: at
// the next start that finds it as the row lists it, or by a change chosen
// on it that does.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/fd.h"
#include "base/result.h"
#include "core/db.h"

namespace nb {

struct CoreState;

// A rewrite (a trim, a levelling) puts a new file in a sound's place, and
// a write into a file changes its size or time: either makes it another.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {};
};

FileIdentity identity_of(const struct stat& st);
// The file at `path`, a link there followed.
std::optional<FileIdentity> identity_of(const std::string& path);
// What the file open as `fd` is now.
std::optional<FileIdentity> identity_of(const Fd& fd);
// The entry at `path` itself: a link there is not followed.
std::optional<FileIdentity> identity_of_entry(const std::string& path);
// The very same file, unchanged.
bool same_identity(const FileIdentity& a, const FileIdentity& b);

// Whether the file `now` is the one recorded as `recorded`, as far as a
// library folder moved or copied while the program was closed lets that be
// told: the same size and modification time (to the nanosecond), and the
// same inode where it is on the same device. A folder moved within its disk
// keeps both; a copy to another disk keeps no inode but may keep the time.
// A copy that does not keep the time, or one on the same disk, is another
// file: a change chosen on it is refused once, with the sound listed anew
// from it, and goes through the next time.
bool is_recorded_file(const FileIdentity& recorded, const FileIdentity& now);

// An identity as the library writes it (size, modification time in
// nanoseconds, inode, device), and read back from the four columns of
// `stmt` from `first` on: none where any is NULL (not recorded).
std::vector<DbValue> identity_columns(const FileIdentity& identity);
std::optional<FileIdentity> identity_from_columns(const Statement& stmt, int first);

// The identity the row of sound `id` records of its file; none where it
// records none. The caller holds the database mutex.
Result<std::optional<FileIdentity>> recorded_identity(Database& db, std::int64_t id);

// Records `identity` as that of the file of sound `id`, in the caller's
// transaction; it goes with the row.
Status record_identity(Database& db, std::int64_t id, const FileIdentity& identity);

// Records it for the row that `where` (a condition over sounds, bound with
// `params`) selects, and only while that row lists the file's size: the
// file is then taken to be the one the row tells of. Whether it was.
Result<bool> record_identity_where(Database& db, const FileIdentity& identity, const std::string& where,
                                   std::vector<DbValue> params);

// Start-up: each row that records no identity records that of the file at
// its path, where that file is in the library folder, of the size the row
// lists, and no rewrite of the sound is pending (its old file is about to
// go back). Only where no other program holds the sound file lock: a start
// never waits on another program's change, and the next start does it.
void record_unrecorded_files(CoreState& core);

}  // namespace nb
