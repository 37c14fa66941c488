#pragma once
// How a sound's file leaves the library with its row, so that a delete is
// done whole or refused in words, whenever the process dies.
//
// The file is first moved into a folder of the delete's own in a hidden
// folder beside it ("<folder>/.nimbrel-deleting/<tag>/<its name>"): a folder
// this user may not change refuses the move, and the sound is kept. Then the
// row goes, then the file. The delete holds its own folder locked (a work
// folder, base/work_lock.h) for as long as it lives, so a process killed
// between the steps leaves the file in a folder nobody holds, and the next
// program to start on the library, whoever holds the sound file lock then,
// reconciles it against the rows: a file whose row is still there goes back
// under its name, one whose row is gone is removed. A file is matched to its
// row by its place in the library folder, so that this holds wherever the
// folder is found (moved, or through a symbolic link). Files that earlier
// versions left loose in the hidden folder, which tell nothing of their
// delete's life, are reconciled only where nobody holds the sound file lock.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/work_lock.h"
#include "core/core_state.h"

namespace nb {

inline constexpr std::string_view kDeletingFolderName = ".nimbrel-deleting";

// A sound's file set aside by a live delete.
struct FileAside {
    std::string path;     // where it lies now
    std::string name;     // the sound's path, where it lay
    LockedFolder folder;  // the delete's own folder, locked while it lasts
};

// Moves the file at `path` into a folder of the delete's own in the hidden
// folder beside it, and forces the move to the disk. Gives where it lies
// now; none when there is no file at `path`. Refused, with the file left
// where it was: 403 where this user may not change its folder or the disk
// is read-only, 503 where the disk is full (disk_full_text), 409 for any
// other cause (a folder under the sound's name among them).
Result<std::optional<FileAside>> set_file_aside(const std::string& path);

// Puts the file set aside back under its name, never over a file that has
// taken that name meanwhile. The error says where the file is.
Status put_file_back(FileAside& aside);

// Removes the file set aside, and its folders once they are empty. A file
// that cannot be removed stays for the next start (a line on standard
// error): its row is gone already.
void remove_file_aside(FileAside& aside);

// Start-up: each file a delete that was killed left aside goes back under
// its name where a row still names that place and no other file holds it,
// and is removed otherwise. Never waits: the files of a live delete (its
// folder locked) are left to it.
void reconcile_deletes(CoreState& core);

}  // namespace nb
