#include "core/library.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>

#include "base/fd.h"
#include "base/sha256.h"
#include "core/core_state.h"
#include "core/paths.h"
#include "support/library_fixture.h"
#include "support/test_support.h"

using nb::Json;
using nb::test::TempDir;

namespace {

std::vector<std::string> schema_objects(nb::Database& db) {
    auto stmt = db.prepare("SELECT type || ':' || name || ':' || IFNULL(sql,'') FROM sqlite_master ORDER BY name");
    std::vector<std::string> out;
    while (*stmt->step()) out.push_back(stmt->column_text(0));
    return out;
}

std::vector<std::string> names_of(nb::Database& db, const char* type) {
    auto stmt = db.prepare("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' ORDER BY name");
    EXPECT_TRUE(stmt->bind(1, std::string(type)));
    std::vector<std::string> out;
    while (*stmt->step()) out.push_back(stmt->column_text(0));
    return out;
}

std::vector<std::string> sound_columns(nb::Database& db) {
    auto stmt = db.prepare("PRAGMA table_info(sounds)");
    std::vector<std::string> out;
    while (*stmt->step()) out.push_back(stmt->column_text(1));
    return out;
}

std::int64_t pragma_int(nb::Database& db, const std::string& name) {
    auto stmt = db.prepare("PRAGMA " + name);
    EXPECT_TRUE(stmt && *stmt->step()) << name;
    return stmt ? stmt->column_int64(0) : -1;
}

std::int64_t count_matches(nb::Database& db, const std::string& query, const std::string& table = "sounds_fts") {
    auto stmt = db.prepare("SELECT count(*) FROM " + table + " WHERE " + table + " MATCH ?");
    EXPECT_TRUE(stmt->bind(1, query));
    EXPECT_TRUE(*stmt->step());
    return stmt->column_int64(0);
}

void insert_sound(nb::Database& db, const std::string& name, const std::string& extra_cols = "",
                  const std::string& extra_vals = "") {
    std::string sql = "INSERT INTO sounds (name, filename, filepath, category" + extra_cols +
                      ") VALUES (?, ?, ?, 'Ambience'" + extra_vals + ")";
    auto stmt = db.prepare(sql);
    ASSERT_TRUE(stmt) << stmt.error();
    ASSERT_TRUE(stmt->bind(1, name));
    ASSERT_TRUE(stmt->bind(2, name + ".mp3"));
    ASSERT_TRUE(stmt->bind(3, "/lib/" + name + ".mp3"));
    ASSERT_TRUE(stmt->run());
}

// The sound's row as the search page writes it.
std::string written_sound_row(nb::Database& db, std::int64_t id) {
    auto stmt = db.prepare("SELECT * FROM sounds WHERE id = ?");
    if (!stmt || !stmt->bind(1, id) || !*stmt->step()) return "no row";
    auto shape = nb::sound_row_shape(*stmt);
    if (!shape) return shape.error();
    nb::JsonTextWriter out;
    if (auto st = nb::append_sound_row_json(out, *stmt, *shape); !st) return st.error();
    return std::string(out.text());
}

// The table as an older release created it: no last_played_at, no index.
constexpr const char* kOldSchema = R"SQL(
CREATE TABLE sounds (
  id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, filename TEXT NOT NULL UNIQUE,
  filepath TEXT NOT NULL, category TEXT NOT NULL, subcategory TEXT, tags TEXT, description TEXT,
  duration REAL DEFAULT 0, file_size INTEGER DEFAULT 0, waveform_data TEXT, youtube_url TEXT,
  youtube_title TEXT, youtube_channel TEXT, times_played INTEGER DEFAULT 0,
  is_favorite INTEGER DEFAULT 0, created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  updated_at DATETIME DEFAULT CURRENT_TIMESTAMP);
)SQL";

}  // namespace

TEST(LibraryDb, FreshOpenCreatesTheSchemaAndReopeningChangesNothing) {
    TempDir dir;
    std::string path = dir.file("deep/er/nimbrel.db");
    std::vector<std::string> first;
    {
        auto db = nb::open_library_db(path);
        ASSERT_TRUE(db) << db.error();
        EXPECT_EQ(names_of(*db, "table"),
                  (std::vector<std::string>{"collection_sounds", "collections", "library_identity",
                                            "pending_rewrites", "sound_files", "sounds", "sounds_cjk", "sounds_cjk_config", "sounds_cjk_content",
                                            "sounds_cjk_data", "sounds_cjk_docsize", "sounds_cjk_idx", "sounds_fts",
                                            "sounds_fts_config", "sounds_fts_data", "sounds_fts_docsize",
                                            "sounds_fts_idx"}));
        EXPECT_EQ(names_of(*db, "index"),
                  (std::vector<std::string>{"idx_sounds_category", "idx_sounds_created", "idx_sounds_duration",
                                            "idx_sounds_favorite", "idx_sounds_filename", "idx_sounds_filepath",
                                            "idx_sounds_last_played", "idx_sounds_name",
                                            "idx_sounds_times_played"}));
        EXPECT_EQ(names_of(*db, "trigger"),
                  (std::vector<std::string>{"sounds_ad", "sounds_ai", "sounds_au", "sounds_cjk_ad", "sounds_cjk_ai",
                                            "sounds_cjk_au"}));
        EXPECT_EQ(pragma_int(*db, "user_version"), nb::kLibrarySchemaVersion);
        EXPECT_EQ(pragma_int(*db, "application_id"), nb::kLibraryApplicationId);
        auto cols = sound_columns(*db);
        ASSERT_EQ(cols.size(), 19u);
        EXPECT_EQ(cols[15], "last_played_at");
        EXPECT_EQ(cols[16], "is_favorite");
        first = schema_objects(*db);
        auto mode = db->prepare("PRAGMA journal_mode");
        ASSERT_TRUE(*mode->step());
        EXPECT_EQ(mode->column_text(0), "wal");
    }
    auto again = nb::open_library_db(path);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(schema_objects(*again), first);
}

TEST(LibraryDb, MigrationAddsLastPlayedAtAtTheEndAndIndexesExistingRows) {
    TempDir dir;
    std::string path = dir.file("old.db");
    {
        auto raw = nb::Database::open(path);
        ASSERT_TRUE(raw);
        ASSERT_TRUE(raw->exec(kOldSchema));
        insert_sound(*raw, "thunder rumble");
        insert_sound(*raw, "rain on roof");
        insert_sound(*raw, "\u96e8\u306e\u97f3");  // rain's sound
    }
    auto db = nb::open_library_db(path);
    ASSERT_TRUE(db) << db.error();
    auto cols = sound_columns(*db);
    ASSERT_EQ(cols.size(), 19u);
    EXPECT_EQ(cols.back(), "last_played_at");
    EXPECT_EQ(names_of(*db, "index").size(), 9u);
    // Marked as this version's from now on.
    EXPECT_EQ(pragma_int(*db, "user_version"), nb::kLibrarySchemaVersion);
    EXPECT_EQ(pragma_int(*db, "application_id"), nb::kLibraryApplicationId);
    // Rows that were there before the index existed are found at once, CJK
    // words inside a run of characters too.
    EXPECT_EQ(count_matches(*db, "thunder"), 1);
    EXPECT_EQ(count_matches(*db, "rain"), 1);
    EXPECT_EQ(count_matches(*db, "\"\u306e \u97f3\"", "sounds_cjk"), 1);

    auto sound = nb::fetch_sound_json(*db, 1);
    ASSERT_TRUE(sound);
    ASSERT_TRUE(sound->has_value());
    EXPECT_EQ(std::prev((*sound)->end()).key(), "last_played_at");

    // The triggers keep the index in step from now on.
    ASSERT_TRUE(db->exec("UPDATE sounds SET name = 'distant thunder' WHERE id = 1"));
    EXPECT_EQ(count_matches(*db, "distant"), 1);
    ASSERT_TRUE(db->exec("DELETE FROM sounds WHERE id = 2"));
    EXPECT_EQ(count_matches(*db, "rain"), 0);
}

std::vector<std::string> trigger_sql(nb::Database& db) {
    auto stmt = db.prepare("SELECT sql FROM sqlite_master WHERE type = 'trigger' ORDER BY name");
    std::vector<std::string> out;
    while (*stmt->step()) out.push_back(stmt->column_text(0));
    return out;
}

// A library of version 2 takes the triggers a new library has; what its CJK
// index holds stays.
TEST(LibraryDb, ALibraryOfVersion2TakesTheTriggersOfANewOneAndKeepsItsCjkIndex) {
    TempDir dir;
    std::vector<std::string> fresh;
    {
        auto db = nb::open_library_db(dir.file("fresh.db"));
        ASSERT_TRUE(db) << db.error();
        fresh = trigger_sql(*db);
    }
    const std::string path = dir.file("nimbrel.db");
    {
        auto db = nb::open_library_db(path);
        ASSERT_TRUE(db) << db.error();
        insert_sound(*db, "\u96e8\u306e\u97f3");  // rain's sound
        // Stand-ins for the triggers version 2 made, which add nothing: what
        // the new triggers add is told apart from what the index held.
        ASSERT_TRUE(db->exec("DROP TRIGGER sounds_cjk_ai; DROP TRIGGER sounds_cjk_au;"
                             "CREATE TRIGGER sounds_cjk_ai AFTER INSERT ON sounds BEGIN SELECT 1; END;"
                             "CREATE TRIGGER sounds_cjk_au AFTER UPDATE ON sounds BEGIN SELECT 1; END;"
                             "PRAGMA user_version = 2;"));
    }
    auto db = nb::open_library_db(path);
    ASSERT_TRUE(db) << db.error();
    EXPECT_EQ(pragma_int(*db, "user_version"), nb::kLibrarySchemaVersion);
    EXPECT_TRUE(trigger_sql(*db) == fresh) << "the triggers are not those of a new library";
    EXPECT_EQ(count_matches(*db, "\"\u306e \u97f3\"", "sounds_cjk"), 1);
    insert_sound(*db, "\u98a8\u306e\u97f3");  // the wind's sound
    EXPECT_EQ(count_matches(*db, "\"\u306e \u97f3\"", "sounds_cjk"), 2);
    ASSERT_TRUE(db->exec("UPDATE sounds SET name = '\u96e8' WHERE id = 1"));
    EXPECT_EQ(count_matches(*db, "\"\u306e \u97f3\"", "sounds_cjk"), 1);
}

// A library of version 3 gains the table where a rewrite notes the old file
// it keeps through its rename (it is found by every program that starts on
// the library); its sounds stay as they were.
TEST(LibraryDb, ALibraryOfVersion3GainsTheTableOfPendingRewritesAndKeepsItsSounds) {
    TempDir dir;
    const std::string path = dir.file("nimbrel.db");
    std::string row;
    {
        auto db = nb::open_library_db(path);
        ASSERT_TRUE(db) << db.error();
        insert_sound(*db, "door slam");
        row = written_sound_row(*db, 1);
        // As version 3 left it: the table of this version missing.
        ASSERT_TRUE(db->exec("DROP TABLE IF EXISTS pending_rewrites; PRAGMA user_version = 3;"));
    }
    auto db = nb::open_library_db(path);
    ASSERT_TRUE(db) << db.error();
    EXPECT_EQ(pragma_int(*db, "user_version"), nb::kLibrarySchemaVersion);
    const auto tables = names_of(*db, "table");
    EXPECT_NE(std::find(tables.begin(), tables.end(), "pending_rewrites"), tables.end());
    EXPECT_EQ(written_sound_row(*db, 1), row);
    ASSERT_TRUE(db->exec("INSERT INTO pending_rewrites (sound_id, sound_created_at, library, filepath, kept) "
                         "VALUES (1, NULL, NULL, '/a/door.mp3', '/a/.nbw-000000000000.mp3')"));
}

std::vector<std::string> columns_of(nb::Database& db, const std::string& table) {
    auto stmt = db.prepare("PRAGMA table_info(" + table + ")");
    std::vector<std::string> out;
    while (*stmt->step()) out.push_back(stmt->column_text(1));
    return out;
}

// The table where a rewrite notes the old file it keeps is made again at
// open wherever it is missing, whatever version the file says it is (it was
// dropped by hand, or by an older program): every trim writes to it. A
// library of version 4 keeps its notes and gains the columns that find a
// note's files wherever the folder is; one of version 6 keeps its notes and
// gains those that tell what a note's new file is, which its notes record
// none of.
TEST(LibraryDb, TheTableOfPendingRewritesIsMadeAgainWhereMissingAndKeepsItsNotes) {
    const std::string version_4_table =
        "CREATE TABLE pending_rewrites (id INTEGER PRIMARY KEY, sound_id INTEGER NOT NULL, sound_created_at, "
        "library, filepath TEXT NOT NULL, kept TEXT NOT NULL);";
    const std::string version_6_table =
        "CREATE TABLE pending_rewrites (id INTEGER PRIMARY KEY, sound_id INTEGER NOT NULL, sound_created_at, "
        "library, filepath TEXT NOT NULL, kept TEXT NOT NULL, place TEXT, work_file TEXT);";
    struct Case {
        const char* name;
        std::string sql;
        std::int64_t notes;  // kept through the open
    };
    const Case cases[] = {
        {"this version's, the table dropped", "DROP TABLE pending_rewrites;", 0},
        {"version 4's, the table dropped", "DROP TABLE pending_rewrites; PRAGMA user_version = 4;", 0},
        {"version 4's, with a note",
         "DROP TABLE pending_rewrites;" + version_4_table +
             "INSERT INTO pending_rewrites (sound_id, sound_created_at, library, filepath, kept) VALUES "
             "(1, NULL, NULL, '/a/sfx-library/door.mp3', '/a/sfx-library/.nbw-000000000000.mp3');"
             "PRAGMA user_version = 4;",
         1},
        {"version 6's, with a note",
         "DROP TABLE pending_rewrites;" + version_6_table +
             "INSERT INTO pending_rewrites (sound_id, sound_created_at, library, filepath, kept, place, work_file) "
             "VALUES (1, NULL, NULL, '/a/sfx-library/door.mp3', '.nbw-000000000000.mp3', 'door.mp3', "
             "'.nbw-000000000001.mp3');"
             "PRAGMA user_version = 6;",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("nimbrel.db");
        {
            auto db = nb::open_library_db(path);
            ASSERT_TRUE(db) << db.error();
            ASSERT_TRUE(db->exec(c.sql));
        }
        auto db = nb::open_library_db(path);
        ASSERT_TRUE(db) << db.error();
        EXPECT_EQ(pragma_int(*db, "user_version"), nb::kLibrarySchemaVersion);
        EXPECT_EQ(columns_of(*db, "pending_rewrites"),
                  (std::vector<std::string>{"id", "sound_id", "sound_created_at", "library", "filepath", "kept",
                                            "place", "work_file", "placed_size", "placed_mtime_ns",
                                            "placed_inode", "placed_device"}));
        auto count = db->prepare("SELECT COUNT(*), COUNT(placed_inode) FROM pending_rewrites");
        ASSERT_TRUE(count && *count->step());
        EXPECT_EQ(count->column_int64(0), c.notes);
        EXPECT_EQ(count->column_int64(1), 0) << "a note of an earlier version records what its new file is";
    }
}

TEST(LibraryDb, AFullTextIndexMadeAnotherWayIsRebuiltWithPrefixIndexesOnce) {
    TempDir dir;
    const std::string path = dir.file("nimbrel.db");
    {
        auto db = nb::open_library_db(path);
        ASSERT_TRUE(db) << db.error();
        // The index as earlier releases made it, in a file of theirs (no
        // version): no prefix indexes, and missing a row the table holds.
        ASSERT_TRUE(db->exec("DROP TABLE sounds_fts; CREATE VIRTUAL TABLE sounds_fts USING fts5(name, tags, "
                             "description, youtube_title, category, content='sounds', content_rowid='id');"
                             "PRAGMA user_version = 0; PRAGMA application_id = 0"));
        insert_sound(*db, "rain on roof");
        ASSERT_TRUE(db->exec("INSERT INTO sounds_fts(sounds_fts, rowid, name, tags, description, youtube_title, "
                             "category) VALUES ('delete', 1, 'rain on roof', NULL, NULL, NULL, 'Ambience')"));
        EXPECT_EQ(count_matches(*db, "\"r\"*"), 0);
    }
    std::vector<std::string> rebuilt;
    {
        auto db = nb::open_library_db(path);
        ASSERT_TRUE(db) << db.error();
        rebuilt = schema_objects(*db);
        const std::string fts = *std::find_if(rebuilt.begin(), rebuilt.end(), [](const std::string& o) {
            return o.rfind("table:sounds_fts:", 0) == 0;
        });
        EXPECT_NE(fts.find("prefix='1 2 3'"), std::string::npos) << fts;
        EXPECT_EQ(count_matches(*db, "\"r\"*"), 1);
        EXPECT_EQ(count_matches(*db, "\"ro\"*"), 1);
        // The triggers still serve the new index.
        insert_sound(*db, "roar");
        EXPECT_EQ(count_matches(*db, "\"ro\"*"), 2);
    }
    auto again = nb::open_library_db(path);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(schema_objects(*again), rebuilt);
    EXPECT_EQ(count_matches(*again, "\"ro\"*"), 2);
}

// The files in `dir`, by name.
std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

// What another program, or a newer version of this one, may have left at the
// library's place is refused, and stays as it was to the byte, with nothing
// left beside it.
TEST(LibraryDb, AnotherProgramsFileOrANewerLibraryIsRefusedAndLeftAsItWas) {
    const std::string foreign = "It was left as it is: move it away to start a new library.";
    const std::string newer = "It was left as it is: open it with that version.";
    struct Case {
        const char* label;
        std::string sql;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"another program's tables",
         "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); CREATE TABLE settings (k TEXT, v TEXT);"
         "INSERT INTO notes (body) VALUES ('milk'); PRAGMA user_version = 3;",
         " is not a Nimbrel library (it holds tables Nimbrel does not use: notes, settings). " + foreign},
        {"another program's file in WAL mode",
         "PRAGMA journal_mode = WAL; CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('milk');",
         " is not a Nimbrel library (it holds tables Nimbrel does not use: notes). " + foreign},
        {"a library's tables beside another's", std::string(kOldSchema) + "CREATE VIEW recent AS SELECT 1;",
         " is not a Nimbrel library (it holds tables Nimbrel does not use: recent). " + foreign},
        {"marked by another program", "PRAGMA application_id = 1234; CREATE TABLE sounds (x);",
         " is not a Nimbrel library (it is marked as another program's file). " + foreign},
        {"a table of sounds of other columns", "CREATE TABLE sounds (id INTEGER PRIMARY KEY, title TEXT);",
         " is not a Nimbrel library (its table of sounds is not Nimbrel's). " + foreign},
        {"a newer library, unmarked",
         std::string(kOldSchema) +
             "ALTER TABLE sounds ADD COLUMN loudness REAL; CREATE VIRTUAL TABLE sounds_fts USING fts5(name, loudness);"
             "PRAGMA user_version = 99;",
         " was made by a newer version of Nimbrel (library version 99; this version opens versions up to " +
             std::to_string(nb::kLibrarySchemaVersion) + "). " + newer},
        {"a newer library, marked",
         std::string(kOldSchema) + "CREATE TABLE layers (id INTEGER); PRAGMA application_id = " +
             std::to_string(nb::kLibraryApplicationId) +
             "; PRAGMA user_version = " + std::to_string(nb::kLibrarySchemaVersion + 1) + ";",
         " was made by a newer version of Nimbrel (library version " + std::to_string(nb::kLibrarySchemaVersion + 1) +
             "; this version opens versions up to " + std::to_string(nb::kLibrarySchemaVersion) + "). " + newer},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir.file("nimbrel.db");
        {
            auto raw = nb::Database::open(path);
            ASSERT_TRUE(raw) << c.label;
            ASSERT_TRUE(raw->exec(c.sql)) << c.label;
        }
        ASSERT_EQ(files_in(dir.path()), std::vector<std::string>{"nimbrel.db"}) << c.label;
        const auto before = nb::sha256_of_file(path);
        ASSERT_TRUE(before) << c.label;
        auto db = nb::open_library_db(path);
        ASSERT_FALSE(db) << c.label;
        EXPECT_EQ(db.error(), path + c.refusal) << c.label;
        EXPECT_EQ(nb::sha256_of_file(path), before) << c.label;
        EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"nimbrel.db"}) << c.label;
    }
}

// Another program's file in WAL mode whose log lies beside it without the
// log's shared memory: its writer kept the log's index in its own memory
// and was killed. What the log holds counts, and nothing is made beside the
// file.
TEST(LibraryDb, AnotherProgramsFileWithALogAndNoSharedMemoryIsRefusedWithNothingMadeBesideIt) {
    const std::string foreign = "It was left as it is: move it away to start a new library.";
    struct Case {
        const char* label;
        const char* before_log;  // written to the file itself first ("" for none)
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"tables in the file and in its log", "CREATE TABLE settings (k TEXT, v TEXT);",
         " is not a Nimbrel library (it holds tables Nimbrel does not use: notes, settings). " + foreign},
        {"a new file whose tables all lie in its log", "",
         " is not a Nimbrel library (it holds tables Nimbrel does not use: notes). " + foreign},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir, temp;
        nb::test::EnvGuard tmpdir("TMPDIR", temp.path());
        const std::string path = dir.file("nimbrel.db");
        if (*c.before_log) {
            auto raw = nb::Database::open(path);
            ASSERT_TRUE(raw);
            ASSERT_TRUE(raw->exec(c.before_log));
        } else {
            nb::test::write_file(path, "");
        }
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            auto raw = nb::Database::open(path);
            const bool written =
                raw && raw->exec("PRAGMA locking_mode = EXCLUSIVE; PRAGMA journal_mode = WAL; "
                                 "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('milk');");
            ::_exit(written ? 0 : 1);  // killed, as it were: the log stays
        }
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_EQ(files_in(dir.path()), (std::vector<std::string>{"nimbrel.db", "nimbrel.db-wal"}));
        const auto file_before = nb::sha256_of_file(path);
        const auto log_before = nb::sha256_of_file(path + "-wal");

        auto db = nb::open_library_db(path);
        ASSERT_FALSE(db);
        EXPECT_EQ(db.error(), path + c.refusal);
        EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"nimbrel.db", "nimbrel.db-wal"}));
        EXPECT_EQ(nb::sha256_of_file(path), file_before);
        EXPECT_EQ(nb::sha256_of_file(path + "-wal"), log_before);
        EXPECT_TRUE(std::filesystem::is_empty(temp.path())) << "the copy looked at is gone";
    }
}

// A start on a data folder that cannot be written, or on a full disk, says
// which, and leaves a library that lies there as it was. The folder is made
// read-only, or a small full file system, for a child process alone.
TEST(LibraryStart, AFolderThatCannotBeWrittenOrAFullDiskIsNamed) {
    struct Case {
        const char* label;
        bool full;           // else read-only
        bool with_library;   // a library lies in the folder already
    };
    const Case cases[] = {
        {"read-only folder, no library yet", false, false},
        {"read-only folder with a library", false, true},
        {"full disk, no library yet", true, false},
        {"full disk with a library", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir root;
        const nb::AppPaths paths = nb::app_paths_for_root(root.path());
        TempDir made;  // the library, made where it can be
        const std::string library = made.file("nimbrel.db");
        if (c.with_library) {
            auto core = nb::create_core_state(nb::app_paths_for_root(made.path()));
            ASSERT_TRUE(core) << core.error();
            std::lock_guard<std::mutex> lock((*core)->db_mutex);
            ASSERT_TRUE((*core)->db.exec("INSERT INTO sounds (name, filename, filepath, category) VALUES "
                                         "('Door', 'd.mp3', '/x/d.mp3', 'Foley')"));
        }
        const std::string made_library = made.path() + "/data/nimbrel.db";
        for (const std::string* dir : {&paths.data_dir, &paths.library_dir, &paths.downloads_dir}) {
            std::filesystem::create_directories(*dir);
        }
        const std::string result = root.file("result");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The mounts are the child's own: they end with it.
            bool mounted = ::unshare(CLONE_NEWNS) == 0 || ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0;
            mounted = mounted && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
            const char* folder = paths.data_dir.c_str();
            if (c.full) {
                mounted = mounted && ::mount("nb-full", folder, "tmpfs", 0, "size=512k") == 0;
            } else {
                mounted = mounted && ::mount(folder, folder, nullptr, MS_BIND, nullptr) == 0;
            }
            if (!mounted) {
                nb::test::write_file(result, "no mount");
                ::_exit(0);
            }
            std::error_code ec;
            if (c.with_library) std::filesystem::copy_file(made_library, paths.db_path, ec);
            if (c.full) {
                nb::Fd filler(::open((paths.data_dir + "/filler").c_str(), O_WRONLY | O_CREAT, 0644));
                const std::string block(4096, 'x');
                while (::write(filler.get(), block.data(), block.size()) > 0) {
                }
            } else if (::mount(nullptr, folder, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
                nb::test::write_file(result, "no mount");
                ::_exit(0);
            }
            auto core = nb::create_core_state(paths);
            std::string said = core ? std::string("started") : core.error();
            if (c.with_library) {
                const bool kept = nb::sha256_of_file(paths.db_path) == nb::sha256_of_file(made_library);
                said += kept ? "\nkept" : "\nchanged";
            }
            // Written outside the folder, which may not take it.
            nb::test::write_file(result, said);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const std::string said = nb::test::read_file(result);
        if (said == "no mount") GTEST_SKIP() << "no file system can be mounted here";
        const std::string cause =
            c.full ? " is on a full disk (No space left on device (os error 28)): free some space on it."
                   : " cannot be written (Read-only file system (os error 30)): allow writing to it.";
        EXPECT_EQ(said, "Could not open the library database: " + paths.data_dir + cause +
                            (c.with_library ? "\nkept" : ""));
    }
}

TEST(LibraryDb, ADamagedLibraryOfAnEarlierVersionIsNotMigrated) {
    TempDir dir;
    const std::string path = dir.file("nimbrel.db");
    {
        auto raw = nb::Database::open(path);
        ASSERT_TRUE(raw);
        ASSERT_TRUE(raw->exec(std::string(kOldSchema) + "CREATE INDEX idx_sounds_category ON sounds(category);"));
        ASSERT_TRUE(raw->exec("BEGIN"));
        for (int i = 0; i < 200; ++i) insert_sound(*raw, "sound " + std::to_string(i));
        ASSERT_TRUE(raw->exec("COMMIT"));
    }
    nb::test::damage_index_page(path, "idx_sounds_category");
    const auto before = nb::sha256_of_file(path);
    auto db = nb::open_library_db(path);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().rfind(path + " is damaged (Page ", 0), 0u) << db.error();
    EXPECT_NE(db.error().find(") and must be updated for this version of Nimbrel. It was left as it is: restore it "
                              "from a backup or an export."),
              std::string::npos)
        << db.error();
    EXPECT_EQ(nb::sha256_of_file(path), before);
}

TEST(LibraryDb, AFileThatIsNotADatabaseFailsAndIsLeftAlone) {
    TempDir dir;
    std::string path = dir.file("nimbrel.db");
    const std::string junk(4096, 'x');
    nb::test::write_file(path, junk);
    auto db = nb::open_library_db(path);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error(), "file is not a database");
    EXPECT_EQ(nb::test::read_file(path), junk);
}

TEST(LibraryDb, SoundJsonParsesStoredTextWithFallbacks) {
    TempDir dir;
    auto db = nb::open_library_db(dir.file("nimbrel.db"));
    ASSERT_TRUE(db) << db.error();

    struct Case {
        const char* tags_sql;
        const char* wave_sql;
        const char* fav_sql;
        Json tags;
        Json wave;
        bool fav;
    };
    const std::vector<Case> cases = {
        {"'[\"rain\",\"night\"]'", "'[0,0.5,1]'", "1", Json::array({"rain", "night"}), Json::array({0, 0.5, 1}), true},
        {"''", "''", "0", Json::array(), nullptr, false},
        {"NULL", "NULL", "NULL", Json::array(), nullptr, false},
        {"'oops'", "'oops'", "2", Json::array(), nullptr, false},
        {"'[1,'", "'[1,'", "0", Json::array(), nullptr, false},
        {"'5'", "'5'", "-1", Json(5), Json(5), false},
        {"X'5B315D'", "X'5B315D'", "1", Json::array(), nullptr, true},  // blobs are not text
        // Tags read with and without escapes, spaces, other scripts or mistakes.
        {"'[]'", "NULL", "0", Json::array(), nullptr, false},
        {"'[\"\",\"a b/c\"]'", "NULL", "0", Json::array({"", "a b/c"}), nullptr, false},
        {"'[ \"x\" , \"y\" ]'", "NULL", "0", Json::array({"x", "y"}), nullptr, false},
        {"'[\"a\\\"b\",\"\\u00e9\"]'", "NULL", "0", Json::array({"a\"b", "\xC3\xA9"}), nullptr, false},
        {"'[\"\xC3\xA9t\xC3\xA9\",\"rain\"]'", "NULL", "0", Json::array({"\xC3\xA9t\xC3\xA9", "rain"}), nullptr, false},
        {"'[\"a\",1,null]'", "NULL", "0", Json::array({"a", 1, nullptr}), nullptr, false},
        {"'[\"a\",]'", "NULL", "0", Json::array(), nullptr, false},
        {"'[\"a\"\"b\"]'", "NULL", "0", Json::array(), nullptr, false},
        {"'[\"a]'", "NULL", "0", Json::array(), nullptr, false},
        {"'[,\"a\"]'", "NULL", "0", Json::array(), nullptr, false},
        // Malformed UTF-8 reads as U+FFFD before parsing; the rest of the value survives.
        {"CAST(X'5B22636166E9225D' AS TEXT)", "CAST(X'5B302C22F09F98225D' AS TEXT)", "1",
         Json::array({"caf\xEF\xBF\xBD"}), Json::array({0, "\xEF\xBF\xBD"}), true},
        {"CAST(X'5B22E9' AS TEXT)", "CAST(X'5BE95D' AS TEXT)", "0", Json::array(), nullptr, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        std::string name = "s" + std::to_string(i);
        insert_sound(*db, name, ", tags, waveform_data, is_favorite",
                     std::string(", ") + c.tags_sql + ", " + c.wave_sql + ", " + c.fav_sql);
        auto sound = nb::fetch_sound_json(*db, db->last_insert_rowid());
        ASSERT_TRUE(sound && sound->has_value()) << i;
        const Json& s = **sound;
        EXPECT_EQ(s["tags"], c.tags) << i;
        EXPECT_EQ(s["waveform_data"], c.wave) << i;
        EXPECT_EQ(s["is_favorite"], Json(c.fav)) << i;
        EXPECT_EQ(written_sound_row(*db, db->last_insert_rowid()), nb::json_dump(s)) << i;
    }
}

TEST(LibraryDb, RowsAreWrittenAsTheirSoundJsonWithCompactWaveformsVerbatim) {
    // Every decimal of the compact form writes back exactly as it is stored.
    for (int digits = 1; digits <= 4; ++digits) {
        int top = 1;
        for (int d = 0; d < digits; ++d) top *= 10;
        for (int v = 1; v < top; ++v) {
            if (v % 10 == 0) continue;
            std::string frac = std::to_string(v);
            const std::string text = "0." + std::string(static_cast<std::size_t>(digits) - frac.size(), '0') + frac;
            ASSERT_EQ(nb::json_dump(*nb::json_parse(text)), text);
        }
    }

    TempDir dir;
    auto db = nb::open_library_db(dir.file("nimbrel.db"));
    ASSERT_TRUE(db);
    struct Case {
        const char* wave_sql;
        bool raw;
    };
    const std::vector<Case> cases = {
        {"'[0,0.37,1,0.5,0.0625,123456789012345]'", true},
        {"'[]'", true},
        {"'[0.10]'", false},
        {"'[00]'", false},
        {"'[1.5]'", false},
        {"'[0.00001]'", false},
        {"'[-1]'", false},
        {"'[1e2]'", false},
        {"'[ 1]'", false},
        {"'[1,]'", false},
        {"'oops'", false},
        {"NULL", false},
        {"5", false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        insert_sound(*db, "w" + std::to_string(i), ", waveform_data, tags",
                     std::string(", ") + cases[i].wave_sql + ", '[\"a\"]'");
        auto plain = nb::fetch_sound_json(*db, db->last_insert_rowid());
        ASSERT_TRUE(plain && plain->has_value());
        const std::string written = written_sound_row(*db, db->last_insert_rowid());
        EXPECT_EQ(written, nb::json_dump(**plain)) << cases[i].wave_sql;
        if (cases[i].raw) {
            const std::string stored = std::string(cases[i].wave_sql).substr(1, std::strlen(cases[i].wave_sql) - 2);
            EXPECT_NE(written.find("\"waveform_data\":" + stored), std::string::npos) << written;
        }
    }
    // The current row as the row writer writes it, and as json_dump writes its Sound.
    const auto both_ways = [](const nb::Statement& row) -> std::pair<std::string, std::string> {
        auto shape = nb::sound_row_shape(row);
        auto plain = nb::sound_row_to_json(row);
        nb::JsonTextWriter out;
        if (!shape || !plain || !nb::append_sound_row_json(out, row, *shape)) return {"(not written)", ""};
        return {std::string(out.text()), nb::json_dump(*plain)};
    };
    // Random waveforms, long and short: the compact ones are handed on as
    // stored, and no other text is, whatever goes wrong in it.
    std::mt19937 rng(11);
    const auto digits = [&](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += static_cast<char>('0' + rng() % 10);
        return out;
    };
    const std::string noise = "0123456789.,]0. [-e\"";
    auto stmt = db->prepare("SELECT ? AS waveform_data");
    ASSERT_TRUE(stmt);
    for (int round = 0; round < 3000; ++round) {
        std::string text = "[";
        bool compact = true;
        const int items = static_cast<int>(rng() % 40);
        for (int i = 0; i < items; ++i) {
            if (i > 0) text += ",";
            switch (rng() % 4) {
                case 0: {  // a decimal, at times with a fifth digit or a trailing 0
                    std::string frac = digits(1 + static_cast<int>(rng() % 5));
                    if (frac.size() > 4 || frac.back() == '0') compact = false;
                    text += "0." + frac;
                    break;
                }
                case 1: {  // an integer, at times too long or with a leading 0
                    std::string whole = digits(1 + static_cast<int>(rng() % (rng() % 4 == 0 ? 18 : 3)));
                    if (whole.size() > 15 || (whole.size() > 1 && whole[0] == '0')) compact = false;
                    text += whole;
                    break;
                }
                default: text += "0." + std::to_string(1 + rng() % 9); break;
            }
        }
        text += "]";
        if (rng() % 3 == 0) {  // a stray character anywhere inside
            text[1 + rng() % (text.size() - 1)] = noise[rng() % noise.size()];
            compact = false;
        }
        stmt->reset();
        ASSERT_TRUE(stmt->bind(1, nb::DbValue(text)));
        ASSERT_TRUE(*stmt->step());
        const auto [written, dumped] = both_ways(*stmt);
        ASSERT_EQ(written, dumped) << text;
        if (compact) EXPECT_NE(written.find("\"waveform_data\":" + text), std::string::npos) << text;
    }
    // Every storage class, text that needs escaping or is not UTF-8, a whole
    // REAL and one past the double range.
    for (const char* sql : {
             "SELECT 7 AS id, 'a\"b\\c' || char(10, 233, 1) || '/' AS name, 2.0 AS duration, 1e999 AS file_size, "
             "0.1 AS x, -0.0 AS y, X'00' AS z, NULL AS n, 9223372036854775807 AS big, -5 AS neg, "
             "'[0.5]' AS waveform_data, '[\"\\u00e9\",\"x y\"]' AS tags, 1 AS is_favorite, 'caf' || CAST(X'E9' AS TEXT) AS bad",
         }) {
        auto stmt = db->prepare(sql);
        ASSERT_TRUE(stmt) << stmt.error();
        ASSERT_TRUE(*stmt->step());
        const auto [written, dumped] = both_ways(*stmt);
        EXPECT_EQ(written, dumped) << sql;
    }
    // A repeated column name takes the general way: one key, last value.
    auto repeated = db->prepare("SELECT 1 AS id, 2 AS id, '[0.5]' AS waveform_data");
    ASSERT_TRUE(*repeated->step());
    auto shape = nb::sound_row_shape(*repeated);
    ASSERT_TRUE(shape);
    EXPECT_FALSE(shape->unique);
    nb::JsonTextWriter out;
    ASSERT_TRUE(nb::append_sound_row_json(out, *repeated, *shape));
    EXPECT_EQ(out.text(), R"({"id":2,"waveform_data":[0.5],"tags":[],"is_favorite":false})");
}

TEST(LibraryDb, OnlyTheInteger1IsAFavourite) {
    TempDir dir;
    auto db = nb::open_library_db(dir.file("nimbrel.db"));
    ASSERT_TRUE(db);
    // The column's affinity turns 1.0 and '1' into 1 on storage; other queries can still yield them.
    auto rows = nb::query_all_json_rows(
        *db, "SELECT 1.0 AS is_favorite UNION ALL SELECT '1' UNION ALL SELECT 1 UNION ALL SELECT NULL");
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 4u);
    EXPECT_EQ((*rows)[0]["is_favorite"], false);
    EXPECT_EQ((*rows)[1]["is_favorite"], false);
    EXPECT_EQ((*rows)[2]["is_favorite"], true);
    EXPECT_EQ((*rows)[3]["is_favorite"], false);
}

TEST(LibraryDb, SoundKeysComeInColumnOrderWithJavaScriptNumbers) {
    TempDir dir;
    auto db = nb::open_library_db(dir.file("nimbrel.db"));
    ASSERT_TRUE(db);
    insert_sound(*db, "a", ", duration", ", 2.0");
    insert_sound(*db, "b", ", duration", ", 2.5");
    insert_sound(*db, "c", ", duration", ", 1e300");
    auto a = **nb::fetch_sound_json(*db, 1);
    std::vector<std::string> keys;
    for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "filename", "filepath", "category", "subcategory", "tags",
                                              "description", "duration", "file_size", "waveform_data", "youtube_url",
                                              "youtube_title", "youtube_channel", "times_played", "last_played_at",
                                              "is_favorite", "created_at", "updated_at"}));
    EXPECT_EQ(nb::json_dump(a["duration"]), "2");
    EXPECT_EQ(nb::json_dump((**nb::fetch_sound_json(*db, 2))["duration"]), "2.5");
    EXPECT_TRUE((**nb::fetch_sound_json(*db, 3))["duration"].is_number_float());
    EXPECT_EQ(a["subcategory"], nullptr);
    EXPECT_EQ(a["file_size"], 0);
}

TEST(LibraryDb, LookupsOfMissingRowsAndParameterCounts) {
    TempDir dir;
    auto db = nb::open_library_db(dir.file("nimbrel.db"));
    ASSERT_TRUE(db);
    auto missing = nb::fetch_sound_json(*db, 42);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());
    EXPECT_FALSE(nb::fetch_sound_json(*db, -1)->has_value());
    EXPECT_FALSE(nb::fetch_sound_json_lenient(*db, 42).has_value());

    EXPECT_FALSE(nb::query_all_json_rows(*db, "SELECT * FROM sounds WHERE id = ?"));
    EXPECT_FALSE(nb::query_json_rows(*db, "SELECT * FROM sounds", {nb::DbValue{std::int64_t{1}}}));
    auto bad = nb::query_all_json_rows(*db, "SELECT * FROM nowhere");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "no such table: nowhere");
}

TEST(LibraryDb, CollectIntGathersOnlyIntoABoundListAndOnlyFromTheProgramsOwnStatements) {
    TempDir dir;
    auto db = nb::open_library_db(dir.file("nimbrel.db"));
    ASSERT_TRUE(db);
    auto stmt = db->prepare(
        "WITH RECURSIVE n(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM n WHERE v < 3000) "
        "SELECT count(collect_int(?, v * 7 - 1)) FROM n");
    ASSERT_TRUE(stmt) << stmt.error();
    std::vector<std::int64_t> got;
    ASSERT_TRUE(stmt->bind_int_collector(1, &got));
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(stmt->column_int64(0), 3000);
    ASSERT_EQ(got.size(), 3000u);
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<std::int64_t>(i + 1) * 7 - 1);

    // Into a set of ids: each in range sets its bit; one beyond it, or below
    // zero, is told apart rather than dropped.
    struct SetCase {
        const char* values;
        std::vector<std::int64_t> in;
        bool missed;
    };
    const std::vector<SetCase> set_cases = {
        {"VALUES (0), (5), (64), (127), (5)", {0, 5, 64, 127}, false},
        {"VALUES (3), (128)", {3}, true},
        {"VALUES (-1), (2)", {2}, true},
    };
    for (const auto& c : set_cases) {
        auto collect = db->prepare(std::string("SELECT count(collect_int(?, column1)) FROM (") + c.values + ")");
        ASSERT_TRUE(collect) << collect.error();
        nb::IdBits set;
        set.words.assign(2, 0);
        ASSERT_TRUE(collect->bind_id_set(1, &set));
        ASSERT_TRUE(*collect->step());
        std::vector<std::int64_t> in;
        for (std::int64_t id = -1; id < 130; ++id) {
            if (set.contains(id)) in.push_back(id);
        }
        EXPECT_EQ(in, c.in) << c.values;
        EXPECT_EQ(set.missed, c.missed) << c.values;
    }

    // Nothing SQL can write stands for a list: the values go nowhere.
    for (const char* list : {"NULL", "1", "'text'", "X'00'"}) {
        auto plain = db->prepare(std::string("SELECT count(collect_int(") + list + ", 5)), collect_int(" + list + ", 6)");
        ASSERT_TRUE(plain) << list;
        ASSERT_TRUE(*plain->step()) << list;
        EXPECT_EQ(plain->column_int64(0), 1) << list;
        EXPECT_EQ(plain->column_int64(1), 6) << list;
    }
    // Nor can a view or trigger of the file call it.
    ASSERT_TRUE(db->exec("CREATE VIEW collecting AS SELECT collect_int(NULL, 1) AS c"));
    auto from_view = db->prepare("SELECT c FROM collecting");
    const bool refused = !from_view || !from_view->step();
    EXPECT_TRUE(refused);
}

TEST(LibraryDb, AReadTransactionSeesOneStateAndLeavesAnOpenTransactionAlone) {
    TempDir dir;
    auto reader = nb::open_library_db(dir.file("nimbrel.db"));
    auto writer = nb::open_library_db(dir.file("nimbrel.db"));
    ASSERT_TRUE(reader && writer);
    const auto sounds = [&] {
        auto stmt = reader->prepare("SELECT count(*) FROM sounds");
        EXPECT_TRUE(*stmt->step());
        return stmt->column_int64(0);
    };
    insert_sound(*writer, "first");
    {
        nb::ReadTransaction reading(*reader);
        EXPECT_EQ(sounds(), 1);
        insert_sound(*writer, "second");
        EXPECT_EQ(sounds(), 1);
    }
    EXPECT_EQ(sounds(), 2);
    EXPECT_NE(sqlite3_get_autocommit(reader->handle()), 0);

    ASSERT_TRUE(reader->exec("BEGIN"));
    { nb::ReadTransaction reading(*reader); }
    EXPECT_EQ(sqlite3_get_autocommit(reader->handle()), 0);
    ASSERT_TRUE(reader->exec("COMMIT"));
}

TEST(LibraryDb, ASteadyReadsReadersSeeItsStateAndNoOtherWriterCommitsMeanwhile) {
    TempDir dir;
    auto db = nb::open_library_db(dir.file("nimbrel.db"));
    auto other = nb::open_library_db(dir.file("nimbrel.db"));
    ASSERT_TRUE(db && other);
    const auto count = [](nb::Database& conn) {
        auto stmt = conn.prepare("SELECT count(*) FROM sounds");
        EXPECT_TRUE(stmt && *stmt->step());
        return stmt ? stmt->column_int64(0) : -1;
    };
    insert_sound(*db, "first");
    other->set_busy_timeout(0);
    {
        nb::SteadyRead reading(*db);
        ASSERT_TRUE(db->readers_agree());
        auto readers = db->readers(2);
        ASSERT_EQ(readers.size(), 2u);
        // Nobody else can commit until the read ends, so a reader starting
        // now reads what this connection reads.
        EXPECT_FALSE(other->exec("INSERT INTO sounds (name, filename, filepath, category) VALUES ('x', 'x', 'x', 'x')"));
        EXPECT_EQ(count(*db), 1);
        EXPECT_EQ(count(*readers[1]), 1);
    }
    EXPECT_FALSE(db->readers_agree());
    EXPECT_NE(sqlite3_get_autocommit(db->handle()), 0);
    insert_sound(*other, "second");
    EXPECT_EQ(count(*db->readers(1).front()), 2);

    // While another connection writes, the read goes on without waiting for
    // it, and the readers are left alone.
    ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));
    {
        nb::SteadyRead reading(*db);
        EXPECT_FALSE(db->readers_agree());
        EXPECT_EQ(count(*db), 2);
    }
    ASSERT_TRUE(other->exec("COMMIT"));

    // A database in memory has no readers.
    auto memory = nb::Database::open_memory();
    ASSERT_TRUE(memory);
    EXPECT_TRUE(memory->readers(2).empty());
}

TEST(LibraryDb, RowObjectsKeepTheFirstPositionOfARepeatedName) {
    TempDir dir;
    auto db = nb::open_library_db(dir.file("nimbrel.db"));
    ASSERT_TRUE(db);
    auto stmt = db->prepare("SELECT 1 AS a, 2.0 AS b, 'x' AS a, X'01' AS c");
    auto rows = nb::plain_rows_json(*stmt);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(nb::json_dump(rows->front()), R"({"a":"x","b":2,"c":null})");
}

TEST(LibraryDb, SoundIdAndPath) {
    EXPECT_EQ(nb::sound_id_and_path(Json{{"id", 3}, {"filepath", "/a.mp3"}}),
              std::make_optional(std::make_pair(std::int64_t{3}, std::string("/a.mp3"))));
    EXPECT_EQ(nb::sound_id_and_path(Json{{"id", -3}, {"filepath", "/a.mp3"}})->first, -3);
    EXPECT_FALSE(nb::sound_id_and_path(Json{{"id", 3.5}, {"filepath", "/a.mp3"}}));
    EXPECT_FALSE(nb::sound_id_and_path(Json{{"id", 18446744073709551615ull}, {"filepath", "/a.mp3"}}));
    EXPECT_FALSE(nb::sound_id_and_path(Json{{"id", 3}, {"filepath", 1}}));
    EXPECT_FALSE(nb::sound_id_and_path(Json{{"id", "3"}, {"filepath", "/a.mp3"}}));
}

TEST(JsonNumber, FollowsJavaScript) {
    EXPECT_EQ(nb::json_dump(nb::json_number(2.0)), "2");
    EXPECT_EQ(nb::json_dump(nb::json_number(-0.0)), "0");
    EXPECT_EQ(nb::json_dump(nb::json_number(2.5)), "2.5");
    EXPECT_EQ(nb::json_dump(nb::json_number(0.1)), "0.1");
    EXPECT_EQ(nb::json_number(1.0 / 0.0), nullptr);
    EXPECT_TRUE(nb::json_number(9007199254740992.0).is_number_float());
    EXPECT_TRUE(nb::json_number(9007199254740991.0).is_number_integer());
}

static nb::Json items(std::string_view text) { return nb::json_raw_items(std::vector<std::uint8_t>(text.begin(), text.end())); }

TEST(JsonRawItems, StandForTheirItemsInPlaceAndLeaveWithoutACopy) {
    struct Case {
        const char* label;
        nb::Json value;
        std::string dumped;
    };
    const std::vector<Case> cases = {
        {"one run", nb::Json::array({items(R"({"a":1},{"a":2})")}), R"([{"a":1},{"a":2}])"},
        {"runs side by side", nb::Json::array({items("1,2"), items("3")}), "[1,2,3]"},
        {"empty runs add nothing", nb::Json::array({items(""), items("1"), items(""), items("2"), items("")}), "[1,2]"},
        {"only empty runs", nb::Json::array({items(""), items("")}), "[]"},
        {"among plain items", nb::Json::array({0, items("1,2"), "x", items(""), nb::json_raw("[3]")}), R"([0,1,2,"x",[3]])"},
        {"in an object", nb::Json::object({{"sounds", nb::Json::array({items(R"("é\n")")})}, {"total", 1}}),
         R"({"sounds":["é\n"],"total":1})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nb::json_dump(c.value), c.dumped) << c.label;
        EXPECT_EQ(nb::json_expanded(c.value), nb::json_parse(c.dumped).value()) << c.label;
        // Pieces in order; each run's text handed over where it lies.
        std::string written;
        std::vector<const char*> seen;
        nb::json_write(c.value, [&](std::string_view piece) {
            written += piece;
            seen.push_back(piece.data());
        });
        EXPECT_EQ(written, c.dumped) << c.label;
        const nb::Json& list = c.value.is_object() ? c.value.at("sounds") : c.value;
        for (const auto& item : list) {
            const std::string_view text = nb::json_raw_items_text(item);
            if (text.empty()) continue;
            EXPECT_NE(std::find(seen.begin(), seen.end(), text.data()), seen.end()) << c.label << ": " << text;
        }
    }
    // Indented text is the expanded value's.
    EXPECT_EQ(nb::json_dump(nb::Json::array({items("1,2")}), 1), "[\n 1,\n 2\n]");
}
