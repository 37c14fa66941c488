#pragma once
// Taking a library archive into the library: a merge adds the audio files
// the library does not know yet, each named and categorised afresh from its
// file name; a replacement makes the archive's rows the library's and brings
// the files they name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_state.h"
#include "base/result.h"

namespace nb {

// The file kinds a merge takes, by lower-cased extension, in this order.
const std::vector<std::string_view>& merge_audio_extensions();

// The first folder, in the given order, that holds a "manifest.json" (file or
// folder; nothing is read from it).
std::optional<std::string> find_manifest_dir(const std::vector<std::string>& folders);

// Appends the audio files under `folder`: entries sorted by their names'
// bytes, real sub-folders scanned in place, and only regular files taken
// (links are neither followed nor taken). Unreadable folders and entries are
// skipped silently.
void scan_audio_files(const std::string& folder, std::vector<std::string>& files);

// The part of a stored path after one of its "sfx-library" components, with
// either kind of separator (an export may come from another system): the
// file's place in an archive's sound folder. Of several such components the
// first whose remainder names an entry of `folder` wins, else the last. None
// when the path has no such component or no remainder.
std::optional<std::string> archive_relative_path(const std::string& stored, const std::optional<std::string>& folder);

// Why a merge does not add an empty audio file.
inline constexpr std::string_view kEmptyFileText = "The file is empty: it holds no sound";

struct MergeFailure {
    std::string name;   // the file's own name
    std::string error;  // why it could not be added
    // The status of the condition that stopped it (a library busy in
    // another program: 503), as its error carried it; 0 for none.
    std::uint16_t status = 0;
};

struct MergeCounts {
    std::int64_t imported = 0;  // files added as new sounds
    std::int64_t skipped = 0;   // files whose content the library already has
    std::vector<MergeFailure> failures;  // files that could not be added, in scan order
};

// Adds every audio file under `folder` whose content (size and SHA-256) no
// stored file has; a name the library (or an earlier file) already has is
// numbered as an ordinary import numbers it. A file that cannot be added
// (an empty one among them: kEmptyFileText) is listed with its reason, also
// reported on standard error ("Failed to import <name>: <error>"), and
// counted in neither number.
// Files are copied and measured on up to eight threads at once, but named,
// tested against the table and inserted one by one in scan order, so names,
// row ids, counts and messages are those of adding the files one after
// another.
MergeCounts sync_library_folder(CoreState& core, const std::string& folder);

// sync_library_folder with the copies and measures made ahead on `workers`
// threads (1: each file in its turn on the caller's thread); the outcome
// does not depend on the number.
MergeCounts sync_library_folder_with(CoreState& core, const std::string& folder, std::size_t workers);

// Makes the library the one of the database file `db_file` (an export's),
// with its sound files taken from `sound_folder`.
//
// The archive's database comes from outside: it is first copied beside the
// library's database, checked there (it must open, pass "PRAGMA quick_check"
// and hold the library's tables; defensive mode and an untrusted schema while
// it is read) and its rows copied into a file made by the library's own
// schema. Refused with the library unchanged: rows that do not fit, ids
// used up to the end of their range, a sound whose file the sound folder
// lacks (names are matched in any Unicode form) and two sounds naming one
// file. Each sound then gets its place in this library folder under the
// name the archive holds its file by (a place holding the same content is
// kept; one holding a file only the old library's rows name is taken over
// as the rows change; one holding any other file gets the next numbered
// name), its file is copied there, and the rows of the live database are
// replaced in one transaction, so every connection of every process sees
// the old library or the new one. After that the old library's files in the
// library folder that no new row uses are removed. The library folder is
// read and written only where no rewrite of a sound is part-way: a live one
// is waited for, one that died is put right first, and one that cannot be
// put right refuses the replacement in words. A replacement killed on the
// way is finished or undone at the next start (remove_replace_leftovers and
// the settling of pending rewrites) or by the next replacement.
//
// Replacements of one library run one at a time, whichever processes run
// them: a second one waits for the first one's end (a lock file beside the
// database, "nimbrel.db.replace.lock"). Each works in a locked folder of its
// own beside the database. Gives the number of sounds the library now holds,
// those of this archive.
Result<std::int64_t> replace_library_db(CoreState& core, const std::string& db_file,
                                        const std::optional<std::string>& sound_folder);

// The answer of a replacement that met a sound imported, while it ran, under
// a name one of its files was to take: nothing was changed, and a second try
// places that file under another name.
inline constexpr const char* kReplaceNameTakenText =
    "A sound was imported under a name the backup's sounds were to take while the library was being replaced, so "
    "the library was left as it was. Import the backup again to replace it.";

// The answer of a replacement that found a sound's file it was to keep
// changed since it compared it (a trim meanwhile): nothing was changed, and
// a second try compares the file as it is now.
inline constexpr const char* kKeptFileChangedText =
    "A sound's file was changed while the library was being replaced, so the library was left as it was. Import "
    "the backup again to replace it.";

// What replacements killed on the way left: the files a killed one listed
// that no row uses (its copies when it had not committed, the old library's
// when it had), and its work folder. Whether it was killed is told by its
// lock alone, never by the process id in a name. Done only when no
// replacement of the library is running (which does it itself first); an
// earlier version's work files under fixed names ("nimbrel.db.incoming",
// ".previous", ".archive" and their journals) go too unless that version's
// list is locked.
void remove_replace_leftovers(CoreState& core);

// Called at named points of a replacement ("checked", "placed",
// "names-taken": the archive's copies have the names they take over and the
// rows are not yet committed, "committed"), so a test can stop the process
// there. Null: none.
using ReplaceStageHook = void (*)(const char* stage);
void set_replace_stage_hook(ReplaceStageHook hook);

}  // namespace nb
