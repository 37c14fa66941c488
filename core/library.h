#pragma once
// The library database: schema, opening and migration, and the JSON forms in
// which rows leave the core. Every function here expects the caller to hold
// the database mutex of CoreState.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db.h"
#include "base/json_util.h"
#include "base/result.h"

namespace nb {

// The version of the library's schema this program makes, kept in the
// file's user_version. Files of earlier versions carry none (0).
inline constexpr int kLibrarySchemaVersion = 7;
// The application_id of the files this program has marked ("Nbrl").
inline constexpr std::int32_t kLibraryApplicationId = 0x4E62726C;

// Creates the parent folder and opens the file (creating it when missing or
// empty). A change that a killed writer left half made in rollback mode is
// undone first from its journal, as SQLite does for any program that opens
// the file to write. A file that holds anything is then looked at without
// a byte of it changing: another program's database, or a library of a
// newer version, is refused with the reason and left as it was. A library
// of an earlier version is checked (PRAGMA quick_check) and migrated; a
// damaged one is refused unchanged. Then WAL and foreign keys are switched
// on. A read-only file opens read-only when it needs no migration
// (Database::read_only).
Result<Database> open_library_db(const std::string& path);

enum class LibraryFileKind {
    Empty,    // holds no tables yet: made into a library
    Library,  // this program's, of a version it knows (`version`, 0 for earlier versions)
    Foreign,  // another program's database
    Newer,    // a library of a newer version of this program
};

struct LibraryFileMark {
    LibraryFileKind kind = LibraryFileKind::Empty;
    std::int64_t version = 0;  // the file's user_version
    std::string why;           // for Foreign: what shows it, as a clause
};

// What the database open on `db` holds, read without writing: its
// application_id and user_version, and for a file without them its tables
// (only the library's own, with a sounds table of the library's columns).
// Usable on any connection, such as a candidate file's before it is taken.
Result<LibraryFileMark> read_library_mark(Database& db);

// Why a file so marked cannot be opened by this version, as a sentence whose
// subject is `what` (a path, "The archive's database"); none when it can.
std::optional<std::string> library_refusal(const LibraryFileMark& mark, const std::string& what);

// One result row as an object keyed by column name in column order; values
// follow the storage class (REAL through json_number, BLOB as null).
Result<Json> row_to_json_object(const Statement& row);

// A row of `SELECT *` over sounds as a Sound: "tags" and "waveform_data"
// parsed from their JSON text, "is_favorite" as a boolean.
Result<Json> sound_row_to_json(const Statement& row);

// What reading Sounds fast needs of a statement's columns, found once.
struct SoundRowShape {
    std::vector<std::string> names;
    std::vector<std::string> keys;  // each name as a JSON key: ',"name":' (no comma first)
    bool unique = false;  // no name twice, so keys can be appended in order
    int id = -1;          // column indexes, -1 when absent
    int tags = -1;
    int waveform = -1;
    int favorite = -1;
};
Result<SoundRowShape> sound_row_shape(const Statement& stmt);

// Appends the Sound of the current row as JSON text, exactly as json_dump
// writes sound_row_to_json's value, without making that value: a page of
// thousands of sounds then costs about the copy of its columns' text.
Status append_sound_row_json(JsonTextWriter& out, const Statement& row, const SoundRowShape& shape);

// Rows copied out of a statement, so that they can be written as Sounds
// after it has moved on, on another thread.
class CapturedRows {
public:
    struct Value {
        int type = 0;  // the column's SQLite storage class
        std::int64_t integer = 0;
        double real = 0;
        std::size_t offset = 0;  // text: where it lies in the rows' text
        std::size_t length = 0;
    };
    CapturedRows() = default;
    // Room for about `rows` rows is made once the first one shows their size.
    explicit CapturedRows(std::size_t rows) : expected_rows_(rows) {}
    void capture(const Statement& row);
    std::size_t size() const { return rows_; }
    // As append_sound_row_json does for the row when it was current; the
    // shape's names must be unique.
    void append_sound_json(JsonTextWriter& out, std::size_t index, const SoundRowShape& shape) const;

private:
    std::size_t expected_rows_ = 0;
    int columns_ = 0;
    std::size_t rows_ = 0;
    std::vector<Value> values_;
    std::string texts_;
};

Result<std::vector<Json>> plain_rows_json(Statement& stmt);
Result<std::vector<Json>> query_sounds_json(Statement& stmt);

Result<std::vector<Json>> query_json_rows(Database& db, const std::string& sql,
                                          const std::vector<DbValue>& params);
Result<std::vector<Json>> query_all_json_rows(Database& db, const std::string& sql);

Result<std::optional<Json>> fetch_sound_json(Database& db, std::int64_t id);
std::optional<Json> fetch_sound_json_lenient(Database& db, std::int64_t id);

std::optional<std::pair<std::int64_t, std::string>> sound_id_and_path(const Json& sound);

// Called where a route that changes a sound by its id has read the row
// (see sound_row.h) ("delete-read", "recategorize-read"), and where a delete has moved the
// file aside and not yet removed the row ("delete-file-aside") or has
// removed the row and not yet the file ("delete-row-removed"), so that a
// test can replace the library or stop the process there. Null: none.
using SoundChangeStageHook = void (*)(const char* stage);
void set_sound_change_stage_hook(SoundChangeStageHook hook);
void sound_change_stage(const char* stage);

}  // namespace nb
