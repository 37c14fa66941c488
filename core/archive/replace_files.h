#pragma once
// The sound files a replacement of the library brings (merge.h): where each
// of the archive's sounds comes to live in this library folder, the copies
// made before the rows change, and the names the archive's sounds take over
// from the old library's as the rows change.
//
// A sound keeps the name its file has in the archive. A name where another
// file stands is not overwritten, as the old library, or the user, may still
// use that file; but where only the old library's rows name it, that file
// goes with them, and the archive's copy, made under a free name first,
// takes the name at the swap of the rows. That moment is a rewrite's: the
// old file is kept under a second name, noted in the library, until the new
// rows commit (pending_rewrites.h), so a replacement killed there leaves the
// old library with its own audio.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/core_state.h"
#include "core/db.h"
#include "core/file_identity.h"

namespace nb {

// A sound file the archive brings to `target`: copied before the rows
// change, or, when `target` holds the same bytes already, kept as it was
// found (`kept`). A copy is made at `target`, or, where `target` holds a
// file only the old library's rows name, at `staged`, from where it takes
// `target`'s name as the rows change. What was found, and what was made, is
// looked at again as the rows change: a file changed meanwhile refuses the
// replacement.
struct IncomingFile {
    std::string source;
    std::string target;
    std::optional<FileIdentity> kept;
    std::string staged;
    std::optional<FileIdentity> copied;

    const std::string& copy_path() const { return staged.empty() ? target : staged; }
};

// Sets where each sound of the candidate database `db` (its rows attached
// as "main") lives in the library folder, and which file of `sound_folder`
// it comes from. A row whose file the archive lacks, or two rows naming one
// file, refuse the archive. A place holding another file that the old
// library's rows do not name gives the next free numbered name. The library
// folder is looked at under the sound file lock, with no rewrite part-way.
Result<std::vector<IncomingFile>> place_rows(CoreState& core, Database& db,
                                             const std::optional<std::string>& sound_folder);

// Makes the copies of `files` at their copy_path, each under the sound file
// lock with no rewrite part-way, and notes what each became. Each path is
// added to `created` once made.
Status copy_incoming_files(CoreState& core, std::vector<IncomingFile>& files, std::vector<std::string>& created);

// Where an old file keeps a second name while the archive's copy takes its
// name, and the note that tells it.
struct TakenName {
    const IncomingFile* file = nullptr;
    std::string kept;
    std::int64_t note = 0;
};

// The caller holds the sound file lock alone and the database mutex, and no
// transaction is open. Notes, in a transaction of its own, each name to be
// taken over: the old row naming it still stands and the file there is a
// regular file, else 409. A library that cannot be written refuses it in its
// words, a full disk as the disk holding `data_dir`, the library's own
// folder. `library_dir`: the library folder as it is found now, which the
// notes tell each name's place in.
Result<std::vector<TakenName>> note_names_taken(Database& db, const std::string& data_dir,
                                                const std::string& library_dir, const std::vector<IncomingFile>& files);

// In the transaction that swaps the rows: the notes go with it, each old
// file gets its second name and the copy takes the name.
Status take_names(Database& db, const std::vector<TakenName>& taken);

// Where that transaction did not commit: each old file back at its name
// (only over the copy that took it: put_back_old_file), and the notes gone.
// One that cannot be put back keeps its note, for the next settling of the
// library's pending rewrites. The caller holds the database mutex.
void give_names_back(CoreState& core, const std::vector<TakenName>& taken);

// Once the new rows are committed: the old files' second names go.
void drop_taken_files(const std::vector<TakenName>& taken);

}  // namespace nb
