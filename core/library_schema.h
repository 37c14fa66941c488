#pragma once
// The library's schema and its migration, one numbered step per version.
// What the rest of the core needs of it is declared in core/library.h; this
// is for open_library_db and the check of the file (library_health.h).
#include <cstdint>
#include <optional>
#include <string>

#include "core/db.h"
#include "base/result.h"

namespace nb {

// Brings the schema of `db` from `from_version` up to kLibrarySchemaVersion,
// step by step, and records that version and the application id. The caller
// holds the write transaction the steps run in.
Status migrate_library_from(Database& db, std::int64_t from_version);

// Whether a table the running program writes to is missing from a library
// of this version (dropped by hand, or by an older program that opened the
// file): the notes of pending rewrites, the records of the sounds' files. With
// the write transaction held, make_missing_tables makes them again, empty.
Result<bool> missing_tables(Database& db);
Status make_missing_tables(Database& db);

// The first finding of "PRAGMA quick_check" on `db`, or none when the check
// finds the file whole. A page too damaged to be read at all is a finding
// too (SQLite's "database disk image is malformed"); other failures to read
// are errors.
Result<std::optional<std::string>> quick_check_finding(Database& db);

}  // namespace nb
