#pragma once
// How a sound's file leaves the library with its row, so that a delete is
// done whole or refused in words, whenever the process dies.
//
// The file is first moved into a hidden folder beside it
// ("<folder>/.nimbrel-deleting/<its name>"): a folder this user may not
// change refuses the move, and the sound is kept. Then the row goes, then
// the file. A process killed between the steps leaves the file in that
// folder, and the next start reconciles it against the rows: a file whose
// row is still there goes back under its name, one whose row is gone is
// removed.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/core_state.h"

namespace nb {

inline constexpr std::string_view kDeletingFolderName = ".nimbrel-deleting";

// Moves the file at `path` into the hidden folder beside it, and forces the
// move to the disk. Gives where it lies now; none when there is no file at
// `path`. Refused, with the file left where it was: 403 where this user may
// not change its folder or the disk is read-only, 503 where the disk is full
// (disk_full_text), 409 for any other cause (a folder under the sound's name
// among them).
Result<std::optional<std::string>> set_file_aside(const std::string& path);

// Puts the file set aside at `aside` back under its name `path`, never over
// a file that has taken that name meanwhile. The error says where the file
// is.
Status put_file_back(const std::string& aside, const std::string& path);

// Removes the file set aside, and the hidden folder once it is empty. A file
// that cannot be removed stays for the next start (a line on standard
// error): its row is gone already.
void remove_file_aside(const std::string& aside);

// Start-up: each file left in a hidden folder of the library folder by a
// delete that was killed goes back under its name where a row still names
// that name and no other file holds it, and is removed otherwise. Done
// under the sound file lock, so a delete of another live process is never
// met half way; nothing is done where that lock cannot be held (no delete
// moves a file there either).
void reconcile_deletes(CoreState& core);

}  // namespace nb
