#include "core/library_schema.h"

#include <sqlite3.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "core/cjk_text.h"
#include "core/library.h"

namespace nb {

namespace {

constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS sounds (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  filename TEXT NOT NULL UNIQUE,
  filepath TEXT NOT NULL,
  category TEXT NOT NULL,
  subcategory TEXT,
  tags TEXT,
  description TEXT,
  duration REAL DEFAULT 0,
  file_size INTEGER DEFAULT 0,
  waveform_data TEXT,
  youtube_url TEXT,
  youtube_title TEXT,
  youtube_channel TEXT,
  times_played INTEGER DEFAULT 0,
  last_played_at DATETIME,
  is_favorite INTEGER DEFAULT 0,
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS collections (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  description TEXT,
  color TEXT DEFAULT '#22D3EE',
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS collection_sounds (
  collection_id INTEGER REFERENCES collections(id) ON DELETE CASCADE,
  sound_id INTEGER REFERENCES sounds(id) ON DELETE CASCADE,
  added_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (collection_id, sound_id)
);
CREATE INDEX IF NOT EXISTS idx_sounds_category ON sounds(category);
CREATE INDEX IF NOT EXISTS idx_sounds_name ON sounds(name);
CREATE INDEX IF NOT EXISTS idx_sounds_favorite ON sounds(is_favorite);
-- The default list order, the duration and play-count sorts and the smart
-- collections read these; without them each is a scan of the whole table.
CREATE INDEX IF NOT EXISTS idx_sounds_created ON sounds(created_at);
CREATE INDEX IF NOT EXISTS idx_sounds_duration ON sounds(duration);
CREATE INDEX IF NOT EXISTS idx_sounds_times_played ON sounds(times_played);
-- Every file an import or merge takes asks whether its name or its path is
-- already stored; without these each question reads the whole table.
CREATE INDEX IF NOT EXISTS idx_sounds_filename ON sounds(filename);
CREATE INDEX IF NOT EXISTS idx_sounds_filepath ON sounds(filepath);
)SQL";

// Prefix indexes for the first three letters of every word: the search box
// asks for every word as a prefix at each keystroke, and a short prefix would
// otherwise merge the entries of every word it starts.
constexpr std::string_view kFtsTable =
    "CREATE VIRTUAL TABLE sounds_fts USING fts5(name, tags, description, youtube_title, category, "
    "content='sounds', content_rowid='id', prefix='1 2 3')";

// The index is filled as soon as it is made: a library that gains the index
// after rows already exist (a migrated or replaced one) must be searchable.
constexpr const char* kFtsTriggers = R"SQL(
CREATE TRIGGER IF NOT EXISTS sounds_ai AFTER INSERT ON sounds BEGIN
  INSERT INTO sounds_fts(rowid, name, tags, description, youtube_title, category) VALUES (new.id, new.name, new.tags, new.description, new.youtube_title, new.category);
END;
CREATE TRIGGER IF NOT EXISTS sounds_ad AFTER DELETE ON sounds BEGIN
  INSERT INTO sounds_fts(sounds_fts, rowid, name, tags, description, youtube_title, category) VALUES ('delete', old.id, old.name, old.tags, old.description, old.youtube_title, old.category);
END;
CREATE TRIGGER IF NOT EXISTS sounds_au AFTER UPDATE ON sounds BEGIN
  INSERT INTO sounds_fts(sounds_fts, rowid, name, tags, description, youtube_title, category) VALUES ('delete', old.id, old.name, old.tags, old.description, old.youtube_title, old.category);
  INSERT INTO sounds_fts(rowid, name, tags, description, youtube_title, category) VALUES (new.id, new.name, new.tags, new.description, new.youtube_title, new.category);
END;
INSERT INTO sounds_fts(sounds_fts) VALUES('rebuild');
)SQL";

// The columns of sounds the full-text tables index, in their order.
constexpr const char* kIndexedColumns[] = {"name", "tags", "description", "youtube_title", "category"};

Result<std::int64_t> pragma_value(Database& db, const char* sql) {
    auto stmt = db.prepare(sql);
    if (!stmt) return std::move(stmt).take_error();
    auto row = stmt->step();
    if (!row) return std::move(row).take_error();
    return *row ? stmt->column_int64(0) : 0;
}

// The names of the columns of sounds.
Result<std::set<std::string>> sound_columns(Database& db) {
    auto info = db.prepare("PRAGMA table_info(sounds)");
    if (!info) return std::move(info).take_error();
    std::set<std::string> columns;
    for (;;) {
        auto row = info->step();
        if (!row) return std::move(row).take_error();
        if (!*row) return columns;
        if (info->column_type(1) == SQLITE_TEXT) columns.insert(info->column_text(1));
    }
}

// From the files of earlier versions, which carry no version: the tables,
// indexes and full-text index as they were last made then, and
// last_played_at, which the first of them lacked.
Status step_1_from_unversioned(Database& db) {
    if (auto st = db.exec(kSchema); !st) return st;

    auto columns = sound_columns(db);
    if (!columns) return std::move(columns).take_error();
    if (!columns->count("last_played_at")) {
        if (auto st = db.exec("ALTER TABLE sounds ADD COLUMN last_played_at DATETIME"); !st) return st;
    }
    if (auto st = db.exec("CREATE INDEX IF NOT EXISTS idx_sounds_last_played ON sounds(last_played_at)"); !st) {
        return st;
    }

    auto fts = db.prepare("SELECT name, sql FROM sqlite_master WHERE type='table' AND name='sounds_fts'");
    if (!fts) return std::move(fts).take_error();
    auto found = fts->step();
    if (!found) return std::move(found).take_error();
    const bool ours = *found && fts->column_text(1) == kFtsTable;
    fts = Statement();
    if (ours) return {};
    const std::string build = std::string(kFtsTable) + ";" + kFtsTriggers;
    if (!*found) return db.exec(build);
    // An index made before the prefix indexes is made again, from the rows
    // themselves.
    return db.exec("DROP TABLE sounds_fts;" + build);
}

// `sql_of` each indexed column of `row` ("new", or a table's alias), joined
// by `separator`.
std::string each_indexed_column(const std::string& row, const char* separator,
                                std::string (*sql_of)(const std::string&)) {
    std::string out;
    for (const char* c : kIndexedColumns) {
        if (!out.empty()) out += separator;
        out += sql_of(row + "." + c);
    }
    return out;
}

// The values of the indexed columns spaced for the CJK index, as a SQL list.
std::string spaced_columns(const std::string& row) { return each_indexed_column(row, ", ", cjk_spaced_sql); }

// Whether any indexed column holds a CJK character, as SQL.
std::string any_cjk(const std::string& row) { return each_indexed_column(row, " OR ", has_cjk_sql); }

// The prefix indexes of sounds_fts, for the other words of a search that
// holds a CJK one: such a search is asked of this table alone.
constexpr const char* kCjkFtsTable =
    "CREATE VIRTUAL TABLE sounds_cjk USING fts5(name, tags, description, youtube_title, category, prefix='1 2 3')";

constexpr const char* kCjkColumns = "rowid, name, tags, description, youtube_title, category";

// The triggers that keep sounds_cjk, made anew.
std::string cjk_triggers() {
    const std::string columns = kCjkColumns;
    return "DROP TRIGGER IF EXISTS sounds_cjk_ai; DROP TRIGGER IF EXISTS sounds_cjk_ad; "
           "DROP TRIGGER IF EXISTS sounds_cjk_au;"
           "CREATE TRIGGER sounds_cjk_ai AFTER INSERT ON sounds WHEN " + any_cjk("new") + " BEGIN\n"
           "  INSERT INTO sounds_cjk(" + columns + ") VALUES (new.id, " + spaced_columns("new") + ");\n"
           "END;\n"
           "CREATE TRIGGER sounds_cjk_ad AFTER DELETE ON sounds BEGIN\n"
           "  DELETE FROM sounds_cjk WHERE rowid = old.id;\n"
           "END;\n"
           "CREATE TRIGGER sounds_cjk_au AFTER UPDATE OF id, name, tags, description, youtube_title, category "
           "ON sounds BEGIN\n"
           "  DELETE FROM sounds_cjk WHERE rowid = old.id;\n"
           "  INSERT INTO sounds_cjk(" + columns + ") SELECT new.id, " + spaced_columns("new") + " WHERE " +
           any_cjk("new") + ";\n"
           "END;\n";
}

// A second full-text table holds the rows whose text has CJK characters,
// that text spaced so that each such character is a word (cjk_text.h); the
// triggers keep it, with SQLite's own functions only, so that every program
// writing the library keeps it too. It holds its own copy of the text: its
// words are not those of the sounds' columns. Only a change of the indexed
// columns touches it, never a play or a favourite.
Status step_2_cjk_index(Database& db) {
    const std::string columns = kCjkColumns;
    return db.exec("DROP TABLE IF EXISTS sounds_cjk;" + std::string(kCjkFtsTable) + ";" + cjk_triggers() +
                   "INSERT INTO sounds_cjk(" + columns + ") SELECT s.id, " + spaced_columns("s") +
                   " FROM sounds AS s WHERE " + any_cjk("s") + ";");
}

// The triggers of version 2 took the text's characters at a cost growing with
// the square of its length, holding the library's write lock all along; the
// text they index is spaced alike by the triggers made now, so the index
// stays as it is.
Status step_3_linear_cjk_triggers(Database& db) { return db.exec(cjk_triggers()); }

// The rewrites of sounds (a trim, a levelling) whose new file may have taken
// the sound's name while the row still tells of the old one, kept under the
// second name `kept` (see core/rewrite/pending_rewrites.h), with the row as
// the rewrite read it (its time of making and library as stored, so without
// a type). A table of its own, so that every program on the library finds
// them at its start.
Status step_4_pending_rewrites(Database& db) {
    return db.exec(
        "CREATE TABLE IF NOT EXISTS pending_rewrites (id INTEGER PRIMARY KEY, sound_id INTEGER NOT NULL, "
        "sound_created_at, library, filepath TEXT NOT NULL, kept TEXT NOT NULL)");
}

// What each sound's row records of its file (core/file_identity.h): its
// size, modification time in nanoseconds, inode and device, as the file was
// when the row was last made to tell of it. A table of its own, so that a
// sound's fields, which every route answers whole, stay as they were; its
// rows go with their sounds. Rows of a library migrated here record none.
constexpr const char* kSoundFilesTable =
    "CREATE TABLE IF NOT EXISTS sound_files (sound_id INTEGER PRIMARY KEY REFERENCES sounds(id) ON DELETE "
    "CASCADE, size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, inode INTEGER NOT NULL, device INTEGER NOT "
    "NULL)";

Status step_5_sound_files(Database& db) { return db.exec(kSoundFilesTable); }

// The notes as this version writes them: besides the paths as the row wrote
// them, the sound's place in the library folder (`place`, relative to it),
// so that a note is settled wherever the folder is found next, the name of
// the rewrite's work file (`work_file`, beside the sound), whose lock tells
// whether its writer still lives, and what the new file that takes the
// sound's name is (`placed_*`, as sound_files records a file), so that the
// old file goes back over that very file and never over another
// (pending_rewrites.h).
constexpr const char* kPendingRewritesTable =
    "CREATE TABLE IF NOT EXISTS pending_rewrites (id INTEGER PRIMARY KEY, sound_id INTEGER NOT NULL, "
    "sound_created_at, library, filepath TEXT NOT NULL, kept TEXT NOT NULL, place TEXT, work_file TEXT, "
    "placed_size INTEGER, placed_mtime_ns INTEGER, placed_inode INTEGER, placed_device INTEGER)";

Result<bool> has_table(Database& db, const char* name) {
    auto stmt = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    if (!stmt) return std::move(stmt).take_error();
    if (auto st = stmt->bind_all({std::string(name)}); !st) return std::move(st).take_error();
    auto row = stmt->step();
    if (!row) return std::move(row).take_error();
    return *row;
}

// Adds to the notes each of `columns` they lack, of `type`; a table dropped
// meanwhile is made whole.
Status add_note_columns(Database& db, std::initializer_list<const char*> columns, const char* type) {
    auto table = has_table(db, "pending_rewrites");
    if (!table) return std::move(table).take_error();
    if (!*table) return db.exec(kPendingRewritesTable);
    std::set<std::string> present;
    {
        auto info = db.prepare("PRAGMA table_info(pending_rewrites)");
        if (!info) return std::move(info).take_error();
        for (;;) {
            auto row = info->step();
            if (!row) return std::move(row).take_error();
            if (!*row) break;
            present.insert(info->column_text(1));
        }
    }
    for (const char* column : columns) {
        if (present.count(column)) continue;
        if (auto st = db.exec(std::string("ALTER TABLE pending_rewrites ADD COLUMN ") + column + " " + type); !st) {
            return st;
        }
    }
    return {};
}

// The notes of earlier versions gain the place and the work file.
Status step_6_notes_by_place(Database& db) { return add_note_columns(db, {"place", "work_file"}, "TEXT"); }

// The notes gain what their new file is. A note of an earlier version
// records none: whatever stands at its sound's name then is taken for the
// user's, and its old file is kept beside it.
Status step_7_notes_know_their_file(Database& db) {
    return add_note_columns(db, {"placed_size", "placed_mtime_ns", "placed_inode", "placed_device"}, "INTEGER");
}

using Step = Status (*)(Database&);

// Step i takes a library from version i to version i + 1.
constexpr Step kSteps[] = {step_1_from_unversioned, step_2_cjk_index, step_3_linear_cjk_triggers,
                           step_4_pending_rewrites, step_5_sound_files, step_6_notes_by_place,
                           step_7_notes_know_their_file};
static_assert(std::size(kSteps) == kLibrarySchemaVersion);

// The names of the library's tables: its own, and the full-text indexes with
// the tables FTS5 keeps for them.
bool library_table(const std::string& name) {
    for (const char* index : {"sounds_fts", "sounds_cjk"}) {
        if (name == index || name.rfind(std::string(index) + "_", 0) == 0) return true;
    }
    return name == "sounds" || name == "collections" || name == "collection_sounds" || name == "library_identity" ||
           name == "pending_rewrites" || name == "sound_files";
}

// The columns a library's sounds table has had from the start; the one added
// later (last_played_at) is brought in by the migration.
constexpr const char* kFirstSoundColumns[] = {
    "id",          "name",          "filename",        "filepath",     "category",    "subcategory",
    "tags",        "description",   "duration",        "file_size",    "waveform_data", "youtube_url",
    "youtube_title", "youtube_channel", "times_played", "is_favorite", "created_at",  "updated_at"};

Result<bool> has_first_sound_columns(Database& db) {
    auto columns = sound_columns(db);
    if (!columns) return std::move(columns).take_error();
    return std::all_of(std::begin(kFirstSoundColumns), std::end(kFirstSoundColumns),
                       [&](const char* c) { return columns->count(c) > 0; });
}

std::string listed(const std::vector<std::string>& names) {
    constexpr std::size_t kShown = 5;
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < kShown; ++i) {
        if (i) out += ", ";
        out += names[i];
    }
    if (names.size() > kShown) out += " and " + std::to_string(names.size() - kShown) + " more";
    return out;
}

}  // namespace

Status migrate_library_from(Database& db, std::int64_t from_version) {
    for (std::int64_t v = std::max<std::int64_t>(from_version, 0); v < kLibrarySchemaVersion; ++v) {
        if (auto st = kSteps[v](db); !st) return st;
    }
    return db.exec("PRAGMA application_id = " + std::to_string(kLibraryApplicationId) +
                   "; PRAGMA user_version = " + std::to_string(kLibrarySchemaVersion) + ";");
}

Result<bool> missing_tables(Database& db) {
    for (const char* name : {"pending_rewrites", "sound_files"}) {
        auto table = has_table(db, name);
        if (!table) return std::move(table).take_error();
        if (!*table) return true;
    }
    return false;
}

Status make_missing_tables(Database& db) {
    if (auto st = db.exec(kPendingRewritesTable); !st) return st;
    return db.exec(kSoundFilesTable);
}

Result<std::optional<std::string>> quick_check_finding(Database& db) {
    using Finding = std::optional<std::string>;
    auto check = db.prepare("PRAGMA quick_check");
    if (!check) return std::move(check).take_error();
    std::string first;
    for (;;) {
        auto row = check->step();
        if (!row) {
            // A page the check cannot even read is damage it found.
            const int code = sqlite3_extended_errcode(db.handle()) & 0xFF;
            if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) return Finding{row.error()};
            return std::move(row).take_error();
        }
        if (!*row) break;
        if (first.empty()) first = check->column_text(0);
    }
    if (first == "ok") return Finding{};
    // SQLite's report starts with a banner line; the first finding says enough.
    constexpr std::string_view kBanner = "*** in database main ***\n";
    if (first.rfind(kBanner, 0) == 0) first.erase(0, kBanner.size());
    if (auto nl = first.find('\n'); nl != std::string::npos) first.erase(nl);
    return Finding{first};
}

Result<LibraryFileMark> read_library_mark(Database& db) {
    auto app_id = pragma_value(db, "PRAGMA application_id");
    if (!app_id) return std::move(app_id).take_error();
    auto version = pragma_value(db, "PRAGMA user_version");
    if (!version) return std::move(version).take_error();

    LibraryFileMark mark;
    mark.version = *version;
    auto foreign = [&](std::string why) {
        mark.kind = LibraryFileKind::Foreign;
        mark.why = std::move(why);
        return mark;
    };
    if (*app_id != 0 && *app_id != kLibraryApplicationId) return foreign("it is marked as another program's file");

    auto objects = db.prepare(
        "SELECT type, name FROM sqlite_master WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite\\_%' "
        "ESCAPE '\\' ORDER BY name");
    if (!objects) return std::move(objects).take_error();
    bool sounds_table = false;
    bool anything = false;
    std::vector<std::string> others;
    for (;;) {
        auto row = objects->step();
        if (!row) return std::move(row).take_error();
        if (!*row) break;
        anything = true;
        const std::string type = objects->column_text(0);
        const std::string name = objects->column_text(1);
        if (type == "table" && name == "sounds") sounds_table = true;
        if (type != "table" || !library_table(name)) others.push_back(name);
    }
    objects = Statement();

    if (*version > kLibrarySchemaVersion && (*app_id == kLibraryApplicationId || sounds_table)) {
        // A later version may well have tables of its own.
        mark.kind = LibraryFileKind::Newer;
        return mark;
    }
    // Marked by this program: it made what the file holds.
    if (*app_id == kLibraryApplicationId && *version > 0 && *version <= kLibrarySchemaVersion) {
        mark.kind = LibraryFileKind::Library;
        return mark;
    }
    if (!others.empty()) return foreign("it holds tables Nimbrel does not use: " + listed(others));
    if (*version > kLibrarySchemaVersion || *version < 0) {
        return foreign("its version, " + std::to_string(*version) + ", is no Nimbrel library's");
    }
    if (!anything) {
        if (*version != 0) {
            return foreign("it holds nothing but is marked with the version " + std::to_string(*version));
        }
        mark.kind = LibraryFileKind::Empty;
        return mark;
    }
    if (!sounds_table) return foreign("it has no table of sounds");
    auto columns = has_first_sound_columns(db);
    if (!columns) return std::move(columns).take_error();
    if (!*columns) return foreign("its table of sounds is not Nimbrel's");
    mark.kind = LibraryFileKind::Library;
    return mark;
}

std::optional<std::string> library_refusal(const LibraryFileMark& mark, const std::string& what) {
    switch (mark.kind) {
        case LibraryFileKind::Foreign: return what + " is not a Nimbrel library (" + mark.why + ")";
        case LibraryFileKind::Newer:
            return what + " was made by a newer version of Nimbrel (library version " + std::to_string(mark.version) +
                   "; this version opens versions up to " + std::to_string(kLibrarySchemaVersion) + ")";
        case LibraryFileKind::Empty:
        case LibraryFileKind::Library: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace nb
