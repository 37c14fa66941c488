#pragma once
// Which library a program reads. A replacement of the library (an import of
// an export in its place) puts new rows in the same database file, and may
// give the ids the program showed to sounds of its own: a change by id from
// a program that read the library before the replacement would reach a
// sound the user never saw. So every library a replacement puts in place is
// given an identity of its own, a random token written in the very
// transaction that puts its rows in place (a library put back from its own
// export included, whose rows are the same as before), and each program
// remembers the identity of the library it last listed sounds from
// (core.library_read; before its first list, the one it opened). A reply
// that lists sounds, collections or categories says which library it was
// read from (kLibraryField), and a change by id names it back, so that it
// reaches only the library the part of a window it came from showed; one
// that names none (the console, a script) reaches only the library of
// core.library_read. A change checks the library it is for in the statement
// that makes it, or under the lock a replacement swaps its rows under
// (sound_row.h).
#include <optional>
#include <string>

#include "core/api.h"
#include "core/core_state.h"
#include "core/db.h"
#include "base/json_util.h"
#include "base/result.h"

namespace nb {

// What a change by id of a program that read another library is answered
// (409). The window reads the library again when it meets it.
inline constexpr const char* kLibraryReplacedSinceReadText =
    "The library was replaced since this window last showed it, so nothing was changed. "
    "The window now shows the library as it is: try again.";

// The member of a list's reply that says which library it was read from
// (the identity's text, null for a library that has none), and the member of
// a change's request body that names the library the change is for.
inline constexpr const char* kLibraryField = "library";

// The library's identity as a SQL expression: none (NULL) for a library of
// an earlier version opened read-only, which was never given one.
inline constexpr const char* kLibraryIdentitySql = "(SELECT token FROM library_identity WHERE only = 1)";

// Ends the condition of a change by id so that it changes nothing where
// another library than the one it is for is in place, in the statement that
// changes: bound with library_param.
inline const std::string kInLibraryRead = std::string(" AND ") + kLibraryIdentitySql + " IS ?";
DbValue library_param(const std::optional<std::string>& library);

// Puts the identity read into a list's reply, as kLibraryField.
void put_library(Json& body, const std::optional<std::string>& library);

// The identity of the library `db` holds now: none for a library that has
// none. The caller holds the database mutex.
Result<std::optional<std::string>> library_identity(Database& db);

// Whether the library in place is the one read as `read` (none: one without
// an identity): every check of a replacement since a read asks this. The
// caller holds the database mutex.
Result<bool> library_in_place_is(Database& db, const std::optional<std::string>& read);

// Gives the library of `db` an identity unless it has one (a library of an
// earlier version, on its first read-write open); the caller holds a write
// transaction, so a process opening it at the same time finds the one given.
Status ensure_library_identity(Database& db);

// Gives the library of `db` a new identity; the caller holds the write
// transaction that puts a new library's rows in place.
Status give_new_library_identity(Database& db);

// Remembers the library `core.db` holds now as the one this program shows,
// and gives its identity; none when it could not be read. Called with the
// database mutex held, as the library is opened and inside the read
// transaction of each page of sounds listed, so that the identity is the one
// of the rows read.
std::optional<std::optional<std::string>> remember_library_read(CoreState& core);

// The library a change by id is for, checked against the one in place: the
// one its body names (kLibraryField: a list's identity, or null for a
// library that has none), or, naming none, core.library_read.
// `identity` is the one the change binds; `refused`, when set, is the answer:
// 400 for a kLibraryField that is neither a text nor null, 409
// (kLibraryReplacedSinceReadText) where another library is in place, or a
// database error. The caller holds the database mutex.
struct ChangeLibrary {
    std::optional<std::string> identity;
    std::optional<RouteResult> refused;
};
ChangeLibrary library_of_change(CoreState& core, const Json& body);

// Refuses a change for `library` (409, kLibraryReplacedSinceReadText) when
// another library is in place; a database error is answered as one. None:
// the change may go on. The caller holds the database mutex.
std::optional<RouteResult> refuse_change_of_other_library(CoreState& core, const std::optional<std::string>& library);

// Refuses a change by id that names no library (409,
// kLibraryReplacedSinceReadText) when the library in place is not
// core.library_read; a database error
// is answered as one. None: the change may go on. The caller holds the
// database mutex.
std::optional<RouteResult> refuse_change_of_unread_library(CoreState& core);

// Whether an answer tells that the library was replaced under the program
// (by this text or by a rewrite or normalisation that met the replacement):
// what the program shows is another library's, and it must read it again.
bool tells_library_replaced(const ApiResponse& response);

}  // namespace nb
