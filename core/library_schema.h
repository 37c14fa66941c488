#pragma once
// The library's schema and its migration, one numbered step per version.
// What the rest of the core needs of it is declared in core/library.h; this
// is for open_library_db and the tests of the steps.
#include <cstdint>
#include <optional>
#include <string>

#include "core/db.h"
#include "base/result.h"

namespace nb {

// The statement that makes the full-text table of the CJK-spaced text
// (cjk_text.h), as it stands in sqlite_master once made.
const std::string& cjk_fts_table_sql();

// Brings the schema of `db` from `from_version` up to kLibrarySchemaVersion,
// step by step, and records that version and the application id. The caller
// holds the write transaction the steps run in.
Status migrate_library_from(Database& db, std::int64_t from_version);

// The first finding of "PRAGMA quick_check" on `db`, or none when the check
// finds the file whole. Errors are those of reading (a page too damaged to
// read at all is SQLite's "database disk image is malformed").
Result<std::optional<std::string>> quick_check_finding(Database& db);

}  // namespace nb
