#pragma once
// Files the program writes are always files it has just made. A name in one
// of its folders may stand for anything by the time it is written: a
// symbolic link to the library's database or to a file elsewhere, or a hard
// link to either. Opening such a name to write truncates and fills whatever
// it leads to. So nothing is ever written through an existing name: a new
// file is made where no entry stands (O_EXCL, which also refuses a link),
// filled, and only then renamed into place, which replaces the name and
// never what it pointed at.
#include <fcntl.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/fd.h"
#include "base/result.h"

namespace nb {

// The flags of every file the program makes to write: made by this very
// open, never a file or link that stood there.
inline constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// A new file at `path`, open for writing. An entry that stands at the name
// is removed first (a name only: nothing it points at is touched); a folder
// there is an error.
Result<Fd> create_fresh_file(const std::string& path, mode_t mode = 0644);

// A new file at `path` (no entry may stand there) holding `bytes`, flushed
// to the disk; a partly written one is removed again.
Status write_new_file(const std::string& path, std::string_view bytes, mode_t mode = 0644);

// Makes `bytes` the whole content of `path`: written to a new file at
// `temp`, flushed to the disk, then renamed over `path`. A link at `path`
// is replaced by the file, never written through. On failure `path` keeps
// what it held.
Status replace_file_via(const std::string& temp, const std::string& path, std::string_view bytes,
                        mode_t mode = 0644);

// The same with a temporary name of its own beside `path` (a short hidden
// work file's name, see work_lock.h), so that writers of one name never
// share a temporary file and a long final name still leaves room for it.
Status replace_file(const std::string& path, std::string_view bytes, mode_t mode = 0644);

// Copies the regular file `from` to the new name `to` (no entry may stand
// there), keeping its permission bits, and flushes it; a partial copy is
// removed again. A database file in use is never read (see database_files.h).
Status copy_to_new_file(const std::string& from, const std::string& to);

// Makes `to` a copy of the regular file `from` the way replace_file does.
Status replace_with_copy(const std::string& from, const std::string& to);

// Gives the file at `from` the name `to` where no entry stands at it, and
// never replaces one that does, whoever put it there: 0, EEXIST where the
// name is taken, or the system's error. Moved, the name `from` goes; given a
// second name, `from` stays, where the file system gives a file two names
// (elsewhere it is moved). A file system that can neither rename without
// replacing nor give second names (FAT) has the name looked at before a
// plain rename: there the caller must hold what keeps others off `to`.
enum class Naming { moved, second_name };
int place_without_replacing(const std::string& from, const std::string& to, Naming how);

// A new folder at `path` (its parent must exist): an entry already standing
// there, a link to a folder included, is an error, since what it holds was
// not put there by this run.
Status make_new_folder(const std::string& path, mode_t mode = 0755);

}  // namespace nb
