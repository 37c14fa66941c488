/*
 * Turns the size, modification time, inode and device of a file into an identity, stores it as
 * four columns of sound_files and reads it back for comparison. The stat, fstat and lstat variants
 * all end in the same conversion, and the SQL functions share one column order through
 * identity_columns and identity_from_columns. The recording functions open no transaction and take
 * no mutex themselves. The start-up pass at the end brings its own: it takes the sound file lock,
 * reads candidate rows under the database mutex, examines files without it, then takes it again to
 * write.
 */
#include "core/file_identity.h"

#include <mutex>
#include <utility>

#include "core/core_state.h"
#include "core/safety.h"
#include "core/sound_file_lock.h"

namespace nb {

namespace {

// One integer holds the whole time: 5 s and 7 ns become 5000000007.
std::int64_t nanoseconds_of(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}

}  // namespace

// The order is a contract: the INSERT statements below list size, mtime_ns, inode and device in
// this order, and identity_from_columns reads them by offset.
std::vector<DbValue> identity_columns(const FileIdentity& identity) {
    return {static_cast<std::int64_t>(identity.size), nanoseconds_of(identity.mtime),
            static_cast<std::int64_t>(identity.ino), static_cast<std::int64_t>(identity.dev)};
}

std::optional<FileIdentity> identity_from_columns(const Statement& stmt, int first) {
    for (int i = first; i < first + 4; ++i) {
        if (stmt.column_is_null(i)) return std::nullopt;
    }
    FileIdentity identity;
    identity.size = static_cast<off_t>(stmt.column_int64(first));
    // Division and remainder undo nanoseconds_of: 5000000007 gives 5 s and 7 ns. Before 1970 both
    // truncate toward zero, so -1 s plus 999999999 ns is stored as -1 and comes back as 0 s and -1
    // ns; the sum is still -1.
    const std::int64_t ns = stmt.column_int64(first + 1);
    identity.mtime.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    identity.mtime.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    identity.ino = static_cast<ino_t>(stmt.column_int64(first + 2));
    identity.dev = static_cast<dev_t>(stmt.column_int64(first + 3));
    return identity;
}

// The initialiser is positional, so it must follow the order of the fields in FileIdentity.
FileIdentity identity_of(const struct stat& st) { return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim}; }

std::optional<FileIdentity> identity_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return identity_of(st);
}

std::optional<FileIdentity> identity_of(const Fd& fd) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::nullopt;
    return identity_of(st);
}

std::optional<FileIdentity> identity_of_entry(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return identity_of(st);
}

bool same_identity(const FileIdentity& a, const FileIdentity& b) {
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec &&
           a.mtime.tv_nsec == b.mtime.tv_nsec;
}

// Times are compared as sums, which survive the trip through the database even where the split
// into seconds and nanoseconds does not. With equal size and time, inode 10 on device 1 matches
// inode 77 on device 2, but not inode 77 on device 1.
bool is_recorded_file(const FileIdentity& recorded, const FileIdentity& now) {
    return recorded.size == now.size && nanoseconds_of(recorded.mtime) == nanoseconds_of(now.mtime) &&
           (recorded.dev != now.dev || recorded.ino == now.ino);
}

Result<std::optional<FileIdentity>> recorded_identity(Database& db, std::int64_t id) {
    auto stmt = db.prepare("SELECT size, mtime_ns, inode, device FROM sound_files WHERE sound_id = ?");
    if (!stmt) return std::move(stmt).take_error();
    if (auto st = stmt->bind(1, id); !st) return std::move(st).take_error();
    auto row = stmt->step();
    if (!row) return std::move(row).take_error();
    // No row is a successful answer holding nothing, which callers can tell from a database error.
    if (!*row) return std::optional<FileIdentity>();
    return identity_from_columns(*stmt, 0);
}

Status record_identity(Database& db, std::int64_t id, const FileIdentity& identity) {
    auto stmt = db.prepare(
        "INSERT OR REPLACE INTO sound_files (sound_id, size, mtime_ns, inode, device) VALUES (?, ?, ?, ?, ?)");
    if (!stmt) return std::move(stmt).take_error();
    std::vector<DbValue> params{id};
    for (DbValue& v : identity_columns(identity)) params.push_back(std::move(v));
    if (auto st = stmt->bind_all(params); !st) return st;
    return stmt->run();
}

// The condition is put in brackets so that an OR inside it cannot bypass the size test. Selecting
// from sounds means that a row which no longer matches inserts nothing.
Result<bool> record_identity_where(Database& db, const FileIdentity& identity, const std::string& where,
                                   std::vector<DbValue> params) {
    auto stmt = db.prepare(
        "INSERT OR REPLACE INTO sound_files (sound_id, size, mtime_ns, inode, device) "
        "SELECT id, ?, ?, ?, ? FROM sounds WHERE (" + where + ") AND file_size IS ?");
    if (!stmt) return std::move(stmt).take_error();
    // Values are bound in the order of the question marks: four identity columns, then those of
    // the condition, then the size for the final test.
    std::vector<DbValue> all = identity_columns(identity);
    for (DbValue& v : params) all.push_back(std::move(v));
    all.push_back(static_cast<std::int64_t>(identity.size));
    if (auto st = stmt->bind_all(all); !st) return std::move(st).take_error();
    if (auto st = stmt->run(); !st) return std::move(st).take_error();
    // The count belongs to the latest change on this connection, so no other write may come
    // between the run and this line.
    return db.changes() > 0;
}

void record_unrecorded_files(CoreState& core) {
    // Held alone, no rewrite is between the rename of its new file and the
    // record of it, nor a delete between its row and its file: a file at a
    // row's path, of the size the row lists, is taken for the one the row
    // tells of, as a change chosen on it would take it.
    SoundFileLock file_lock(core.paths.library_dir, SoundFileLock::Mode::ExclusiveIfFree);
    if (!file_lock.held()) return;
    struct Unrecorded {
        std::int64_t id;
        std::string path;
        std::int64_t size;  // as the row lists it
        FileIdentity found;
    };
    std::vector<Unrecorded> rows;
    {
        std::lock_guard<std::mutex> lock(core.db_mutex);
        auto stmt = core.db.prepare(
            "SELECT id, filepath, file_size FROM sounds WHERE filepath IS NOT NULL AND file_size IS NOT NULL "
            "AND NOT EXISTS (SELECT 1 FROM sound_files WHERE sound_files.sound_id = sounds.id) "
            "AND NOT EXISTS (SELECT 1 FROM pending_rewrites WHERE pending_rewrites.sound_id = sounds.id)");
        if (!stmt) return;
        for (;;) {
            auto row = stmt->step();
            // A failed step ends the reading like the last row does; the rows gathered so far are
            // still handled.
            if (!row || !*row) break;
            // The identity stays empty here and is filled in once the file has been looked at.
            rows.push_back({stmt->column_int64(0), stmt->column_text(1), stmt->column_int64(2), {}});
        }
    }
    // Looked at without the database mutex: a large library's files may
    // take a while to reach on a cold disk.
    std::erase_if(rows, [&](Unrecorded& row) {
        if (!path_is_within(core.paths.library_dir, row.path)) return true;
        const auto identity = identity_of(row.path);
        if (!identity || identity->size != row.size) return true;
        row.found = *identity;
        return false;
    });
    if (rows.empty()) return;
    std::lock_guard<std::mutex> lock(core.db_mutex);
    // Declared after the mutex guard, the transaction is destroyed before the mutex is released.
    WriteTransaction recording(core.db);
    // A library busy or read-only: the next start.
    if (!recording.begin()) return;
    // A row that no longer matches yields false inside a successful result, so the loop goes on; a
    // database error returns before the commit is reached.
    for (const Unrecorded& row : rows) {
        // The row as it was read: one given another file since is left for
        // the next start.
        if (!record_identity_where(core.db, row.found, "id = ? AND filepath = ?", {row.id, row.path})) return;
    }
    (void)recording.commit();
}

}  // namespace nb
