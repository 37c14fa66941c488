/*
 * Builds the library that route tests run against and gives them ways to fill, query and corrupt
 * it. The constructor makes a core state inside a temporary folder; add_sound, column and exec
 * then work on its database directly, each under the core's db_mutex, while request goes through
 * the API handler. Failures of set-up or SQL surface as std::runtime_error. The page-damaging
 * helper stands apart: it takes a path and opens its own connection.
 */
#include "support/library_fixture.h"

#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "core/library.h"
#include "core/paths.h"
#include "core/transport.h"

namespace nb::test {

SoundSeed sound_seed(std::string name, std::optional<double> duration, std::int64_t file_size) {
    SoundSeed seed;
    seed.name = std::move(name);
    seed.duration = duration;
    seed.file_size = file_size;
    return seed;
}

void damage_index_page(const std::string& path, const std::string& index) {
    std::int64_t offset = 0;
    {
        // This inner scope closes the connection before the file is changed through stdio below.
        auto db = Database::open(path);
        if (!db) throw std::runtime_error(db.error());
        auto stmt = db->prepare("SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_master "
                                "WHERE type = 'index' AND name = ?");
        if (!stmt || !stmt->bind(1, index) || !*stmt->step()) throw std::runtime_error("no index " + index);
        // SQLite numbers pages from 1, so root page 5 with 4096-byte pages starts at byte 16384.
        offset = (stmt->column_int64(0) - 1) * stmt->column_int64(1);
        // The SELECT still has a row pending, and its read transaction would block the checkpoint,
        // so the statement is dropped first.
        stmt = Statement();
        // A newer copy of the page left in the WAL would be read instead of the damaged one.
        if (auto st = db->exec("PRAGMA wal_checkpoint(TRUNCATE)"); !st) throw std::runtime_error(st.error());
    }
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (!file) throw std::runtime_error("cannot open " + path);
    // 0xFF is no valid b-tree page type, so the page is rejected at its first byte.
    const unsigned char garbage[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const bool written = std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0 &&
                         std::fwrite(garbage, 1, sizeof garbage, file) == sizeof garbage;
    std::fclose(file);
    if (!written) throw std::runtime_error("cannot damage " + path);
}

TestLibrary::TestLibrary() {
    // dir_ is declared before core_, so the folder exists by now and outlives the core's open
    // database.
    AppPaths paths = app_paths_for_root(dir_.path());
    // Exports must never land in the real user's Downloads folder.
    paths.user_downloads_dir = dir_.file("user-downloads");
    auto core = create_core_state(paths);
    if (!core) throw std::runtime_error("could not create the test library: " + core.error());
    core_ = std::move(core).value();
}

std::int64_t TestLibrary::add_sound(const SoundSeed& seed) {
    // The counter moves only when a name is generated: the first unnamed seed gets "sound-1.mp3".
    std::string filename = seed.filename.empty() ? "sound-" + std::to_string(next_file_++) + ".mp3" : seed.filename;
    std::string filepath = seed.filepath.value_or(core_->paths.library_dir + "/" + filename);
    if (seed.write_file) write_file(filepath, "ID3-test-audio");

    // An unset optional is stored as NULL, an empty string as empty text.
    auto opt_text = [](const std::optional<std::string>& v) -> DbValue {
        return v ? DbValue(*v) : DbValue(DbNull{});
    };
    // Held until the id is read: last_insert_rowid belongs to the connection, so another insert in
    // between would change it.
    std::lock_guard<std::mutex> lock(core_->db_mutex);
    // Binding NULL does not trigger a column's default, hence the COALESCE for both time stamps.
    auto stmt = core_->db.prepare(
        "INSERT INTO sounds (name, filename, filepath, category, subcategory, tags, description, duration, "
        "file_size, times_played, last_played_at, is_favorite, youtube_title, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, COALESCE(?, CURRENT_TIMESTAMP), "
        "COALESCE(?, CURRENT_TIMESTAMP))");
    if (!stmt) throw std::runtime_error(stmt.error());
    // The order must match the column list above. created_at is bound twice, so a seeded time also
    // becomes updated_at.
    std::vector<DbValue> params = {seed.name,
                                   filename,
                                   filepath,
                                   seed.category,
                                   opt_text(seed.subcategory),
                                   opt_text(seed.tags),
                                   opt_text(seed.description),
                                   seed.duration ? DbValue(*seed.duration) : DbValue(DbNull{}),
                                   seed.file_size,
                                   seed.times_played,
                                   opt_text(seed.last_played_at),
                                   std::int64_t{seed.is_favorite ? 1 : 0},
                                   opt_text(seed.youtube_title),
                                   opt_text(seed.created_at),
                                   opt_text(seed.created_at)};
    if (auto st = stmt->bind_all(params); !st) throw std::runtime_error(st.error());
    if (auto st = stmt->run(); !st) throw std::runtime_error(st.error());
    return core_->db.last_insert_rowid();
}

ApiResponse TestLibrary::request(const std::string& method, const std::string& path, const QueryMap& query,
                                 const Json& body) const {
    ApiResponse r = handle_api_request(core_, method, path, query, body);
    r.body = json_expanded(std::move(r.body));
    return r;
}

// The name is looked up in the fetched row, not spliced into the SQL, so an unknown column gives
// null just as a missing row does.
Json TestLibrary::column(std::int64_t id, const std::string& column) const {
    std::lock_guard<std::mutex> lock(core_->db_mutex);
    auto stmt = core_->db.prepare("SELECT * FROM sounds WHERE id = ?");
    if (!stmt) throw std::runtime_error(stmt.error());
    if (auto st = stmt->bind(1, id); !st) throw std::runtime_error(st.error());
    auto rows = plain_rows_json(*stmt);
    if (!rows) throw std::runtime_error(rows.error());
    if (rows->empty()) return nullptr;
    auto it = rows->front().find(column);
    return it == rows->front().end() ? Json() : *it;
}

// db_mutex is not recursive: calling this while already holding it would deadlock.
void TestLibrary::exec(const std::string& sql) const {
    std::lock_guard<std::mutex> lock(core_->db_mutex);
    if (auto st = core_->db.exec(sql); !st) throw std::runtime_error(st.error());
}

}  // namespace nb::test
