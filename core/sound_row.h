#pragma once
// Whether the row a change by id read is still the one it would change. A
// route reads the row, lets the database mutex go while it works (a delete
// waits for the sound file lock, a trim or normalisation runs ffmpeg), and
// changes the sound afterwards. Meanwhile another process may have put
// another library in place, whose sound of that id the user never saw, or
// the sound may have been deleted or given another file in this library.
// One rule tells them apart, written here once: the row is the one read
// while the library in place has the identity of the one read
// (library_identity.h), and the row of the id was made at the time read
// (ids are never given twice within a library) and names the file read.
// SQL changes write it as "... WHERE <kSameSoundRow>"; a rewrite, whose
// rename of a file no statement covers, asks row_standing under the sound
// file lock that a replacement swaps its rows under.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/library_identity.h"
#include "base/json_util.h"
#include "base/result.h"

namespace nb {

// The row a change read: its id, when it was made, its file, and the
// library it was read from.
struct SoundRowRead {
    std::int64_t id = 0;
    DbValue created_at = DbNull{};
    DbValue filepath = DbNull{};
    std::optional<std::string> library;
};

// The row `sound` (as fetch_sound_json gives it) of the library `library`.
SoundRowRead sound_row_read(std::int64_t id, const Json& sound, std::optional<std::string> library);

// The rule as SQL, bound with same_sound_row_params.
inline const std::string kSameSoundRow =
    std::string("id = ? AND created_at IS ? AND filepath IS ? AND ") + kLibraryIdentitySql + " IS ?";
std::vector<DbValue> same_sound_row_params(const SoundRowRead& row);

enum class RowStanding {
    Same,          // the row read, in the library read
    Gone,          // deleted, or given another file, in the library read
    OtherLibrary,  // another library is in place (or its row took the id)
};

// What became of the row read; with the database mutex held. A change that
// found nothing to change by kSameSoundRow asks it to say why.
Result<RowStanding> row_standing(Database& db, const SoundRowRead& row);

}  // namespace nb
