#include "core/db.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/os_error.h"
#include "core/db_vfs.h"
#include "core/library_health.h"
#include "core/safety.h"

namespace nb {

namespace {
std::atomic<std::uint64_t> connections_opened{0};

// SQLite takes paths of up to 512 bytes, and a database's whole path with
// "-journal" added must fit: a longer one fails with no more than "unable to
// open database file".
constexpr std::size_t kMaxDatabasePath = 512 - std::string_view("-journal").size();

// Why SQLite cannot open `path` for its length, naming the temporary folder
// when that is what makes it too long; none when it fits.
std::optional<std::string> too_long_refusal(const std::string& path) {
    if (path.empty() || path == ":memory:") return std::nullopt;
    std::string full = path;
    if (path.front() != '/') {
        std::error_code ec;
        const std::string cwd = std::filesystem::current_path(ec).string();
        if (!ec) full = cwd + "/" + path;
    }
    if (full.size() <= kMaxDatabasePath) return std::nullopt;
    const std::string bytes = std::to_string(full.size()) + " bytes, where SQLite takes at most " +
                              std::to_string(kMaxDatabasePath);
    std::error_code ec;
    const std::string temp = std::filesystem::temp_directory_path(ec).string();
    // The temporary folder is to blame when the path would fit under /tmp.
    if (!ec && !temp.empty() && path_is_within(temp, full) && full.size() - temp.size() + 4 <= kMaxDatabasePath) {
        return "The temporary folder " + temp + " (TMPDIR) is too long: the path of a database in it has " + bytes +
               ". Choose a shorter one.";
    }
    return "The database path " + full + " is too long: " + bytes + ". Choose a shorter one.";
}

// SQLITE_LOCKED is left out: a table of the connection's own that a
// statement of its own still reads is the program's fault, and no other
// program's to wait out.
WriteBlock write_block_of(sqlite3* db) {
    if (!db) return WriteBlock::None;
    if (sqlite3_extended_errcode(db) == SQLITE_CONSTRAINT_COMMITHOOK) return WriteBlock::CommitRefused;
    const int code = sqlite3_errcode(db) & 0xFF;
    switch (code) {
        case SQLITE_BUSY: return WriteBlock::Busy;
        case SQLITE_READONLY: return WriteBlock::ReadOnly;
        case SQLITE_FULL:
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN: {
            // Told from the cause, not the code: shared memory that could
            // not grow on a full disk is an I/O error (SQLITE_IOERR_SHMSIZE),
            // and the disk SQLite found full may be the temporary folder's.
            if (const auto met = full_disk_met()) return met->temporary ? WriteBlock::FullTemporary : WriteBlock::Full;
            const int system = sqlite3_system_errno(db);
            if (code == SQLITE_FULL || system == ENOSPC || system == EDQUOT) return WriteBlock::Full;
            return WriteBlock::None;
        }
        default: return WriteBlock::None;
    }
}

// The system's error number where the system stopped the last statement on
// `db`: no room left for what it wrote, or a file it could not make or
// write; 0 otherwise.
int system_failure_of(sqlite3* db) {
    if (!db) return 0;
    const int system = sqlite3_system_errno(db);
    switch (sqlite3_errcode(db) & 0xFF) {
        case SQLITE_FULL: return system == EDQUOT ? EDQUOT : ENOSPC;
        case SQLITE_CANTOPEN:
        case SQLITE_IOERR: return system;
        default: return 0;
    }
}

// The failure `text` of the last statement on `db`, as the connection tells
// it. One that tells no blocks of its own carries the system's error
// number, for whoever knows the folder its file is in to tell (as
// file_change_refusal in library_health.h does); but a full temporary
// folder is none of theirs, and is told here, in words.
Error failure_of(sqlite3* db, WriteBlockTeller teller, std::string text) {
    const WriteBlock block = write_block_of(db);
    if (teller && block != WriteBlock::None) return teller(block, std::move(text));
    if (block == WriteBlock::FullTemporary) {
        return err(file_condition_status(FileCondition::DiskFull), disk_full_text(full_temporary_folder()));
    }
    if (block == WriteBlock::Full && (sqlite3_errcode(db) & 0xFF) != SQLITE_FULL) {
        // Shared memory that could not grow: the system's number may have
        // been overwritten by SQLite's tries since.
        return Error{std::move(text), 0, ENOSPC};
    }
    return Error{std::move(text), 0, teller ? 0 : system_failure_of(db)};
}

}  // namespace

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), teller_(std::exchange(other.teller_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (stmt_) sqlite3_finalize(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
        teller_ = std::exchange(other.teller_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

std::string Statement::error_text() const {
    sqlite3* db = stmt_ ? sqlite3_db_handle(stmt_) : nullptr;
    return db ? sqlite3_errmsg(db) : "no statement";
}

Status Statement::bind(int index, const DbValue& value) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<DbNull>(value)) {
        rc = sqlite3_bind_null(stmt_, index);
    } else if (auto* i = std::get_if<std::int64_t>(&value)) {
        rc = sqlite3_bind_int64(stmt_, index, *i);
    } else if (auto* d = std::get_if<double>(&value)) {
        rc = sqlite3_bind_double(stmt_, index, *d);
    } else if (auto* s = std::get_if<std::string>(&value)) {
        rc = sqlite3_bind_text64(stmt_, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (auto* b = std::get_if<DbBlob>(&value)) {
        rc = sqlite3_bind_blob64(stmt_, index, b->data(), b->size(), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) return err(sqlite3_errstr(rc));
    return {};
}

Status Statement::bind_all(const std::vector<DbValue>& values) {
    if (static_cast<int>(values.size()) != parameter_count()) {
        return err("Wrong number of parameters passed to query. Got " + std::to_string(values.size()) +
                   ", needed " + std::to_string(parameter_count()));
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        auto st = bind(static_cast<int>(i + 1), values[i]);
        if (!st) return st;
    }
    return {};
}

namespace {

constexpr const char* kIntCollectorType = "nb_int_collector";
constexpr const char* kIdSetType = "nb_id_set";

// collect_int(list, value) gives the value as an integer, and appends it to
// a list bound by bind_int_collector, or adds it to a set bound by
// bind_id_set; any other first argument (SQL itself cannot make one) is
// ignored.
void collect_int(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const std::int64_t value = sqlite3_value_int64(argv[1]);
    if (auto* out = static_cast<std::vector<std::int64_t>*>(sqlite3_value_pointer(argv[0], kIntCollectorType))) {
        try {
            out->push_back(value);
        } catch (...) {
            sqlite3_result_error_nomem(ctx);
            return;
        }
    } else if (auto* set = static_cast<IdBits*>(sqlite3_value_pointer(argv[0], kIdSetType))) {
        const auto word = static_cast<std::uint64_t>(value) / 64;  // a negative value lands far beyond the words
        if (value >= 0 && word < set->words.size()) {
            set->words[word] |= std::uint64_t{1} << (value % 64);
        } else {
            set->missed = true;
        }
    }
    sqlite3_result_int64(ctx, value);
}

// The program's own SQL functions on a connection.
bool register_functions(sqlite3* db) {
    // Not for triggers or views: only the program's own statements bind a list.
    return sqlite3_create_function_v2(db, "collect_int", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, collect_int,
                                      nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace

Status Statement::bind_int_collector(int index, std::vector<std::int64_t>* out) {
    const int rc = sqlite3_bind_pointer(stmt_, index, out, kIntCollectorType, nullptr);
    if (rc != SQLITE_OK) return err(sqlite3_errstr(rc));
    return {};
}

Status Statement::bind_id_set(int index, IdBits* out) {
    const int rc = sqlite3_bind_pointer(stmt_, index, out, kIdSetType, nullptr);
    if (rc != SQLITE_OK) return err(sqlite3_errstr(rc));
    return {};
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

Result<bool> Statement::step() {
    forget_full_disk();
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return failure_of(sqlite3_db_handle(stmt_), teller_, error_text());
}

Status Statement::run() {
    for (;;) {
        auto r = step();
        if (!r) return std::move(r).take_error();
        if (!*r) return {};
    }
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }
const char* Statement::column_name(int i) const { return sqlite3_column_name(stmt_, i); }
int Statement::column_type(int i) const { return sqlite3_column_type(stmt_, i); }
bool Statement::column_is_null(int i) const { return column_type(i) == SQLITE_NULL; }
std::int64_t Statement::column_int64(int i) const { return sqlite3_column_int64(stmt_, i); }
double Statement::column_double(int i) const { return sqlite3_column_double(stmt_, i); }

std::string Statement::column_text(int i) const {
    const unsigned char* p = sqlite3_column_text(stmt_, i);
    if (!p) return {};
    return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
}

Database::Database(sqlite3* db) : db_(db), serial_(++connections_opened) {}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      serial_(std::exchange(other.serial_, 0)),
      busy_timeout_ms_(other.busy_timeout_ms_),
      teller_(std::exchange(other.teller_, nullptr)),
      readers_agree_(std::exchange(other.readers_agree_, false)),
      readers_(std::move(other.readers_)),
      file_(std::move(other.file_)) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        serial_ = std::exchange(other.serial_, 0);
        busy_timeout_ms_ = other.busy_timeout_ms_;
        teller_ = std::exchange(other.teller_, nullptr);
        readers_agree_ = std::exchange(other.readers_agree_, false);
        readers_ = std::move(other.readers_);
        file_ = std::move(other.file_);
    }
    return *this;
}

Database::~Database() { close(); }

void Database::close() {
    readers_.clear();
    readers_agree_ = false;
    if (db_) {
        if (sqlite3_close(db_) != SQLITE_OK) {
            // A statement still unfinished keeps the connection, and its
            // locks, until it is finalized: the file's descriptor must
            // outlive them.
            sqlite3_close_v2(db_);
            keep_database_file_open(std::move(file_));
        }
        db_ = nullptr;
    }
    file_.reset();
}

Result<DataStamp> Database::data_stamp() {
    auto stmt = prepare("PRAGMA data_version");
    if (!stmt) return std::move(stmt).take_error();
    auto row = stmt->step();
    if (!row) return std::move(row).take_error();
    if (!*row) return err("no data version");
    return DataStamp{serial_, sqlite3_total_changes64(db_), stmt->column_int64(0)};
}

void Database::set_busy_timeout(int ms) {
    busy_timeout_ms_ = ms;
    if (db_) sqlite3_busy_timeout(db_, ms);
}

std::vector<Database*> Database::readers(std::size_t count) {
    std::vector<Database*> out;
    const std::string file = file_name();
    if (file.empty()) return out;  // in memory: nothing else can read it
    while (readers_.size() < count) {
        auto opened = open_reader(file);
        if (!opened) break;
        readers_.push_back(std::make_unique<Database>(std::move(opened).value()));
    }
    for (std::size_t i = 0; i < readers_.size() && i < count; ++i) out.push_back(readers_[i].get());
    return out;
}

Result<Database> Database::open_reader(const std::string& path) const {
    sqlite3* reader = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &reader, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, disk_telling_vfs());
    if (rc != SQLITE_OK || !register_functions(reader)) {
        std::string msg = reader ? sqlite3_errmsg(reader) : sqlite3_errstr(rc);
        if (reader) sqlite3_close_v2(reader);
        return err(msg);
    }
    Database opened(reader);
    opened.hold_file();
    opened.set_busy_timeout(busy_timeout_ms_);
    // Its own cache, smaller than the main one: it reads a share of a page.
    (void)opened.exec("PRAGMA cache_size = -8192");
    return opened;
}

void Database::hold_file() {
    if (const std::string file = file_name(); !file.empty()) file_ = hold_database_file(file);
}

std::string Database::file_name() const {
    const char* file = db_ ? sqlite3_db_filename(db_, "main") : nullptr;
    return file ? std::string(file) : std::string();
}

Result<Database> Database::open(const std::string& path) {
    if (auto refused = too_long_refusal(path)) return err(*refused);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             disk_telling_vfs());
    if (rc != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        if (db) sqlite3_close_v2(db);
        return err(msg);
    }
    if (!register_functions(db)) {
        std::string msg = sqlite3_errmsg(db);
        sqlite3_close_v2(db);
        return err(msg);
    }
    Database opened(db);
    opened.hold_file();
    return opened;
}

Result<Database> Database::open_memory() { return open(":memory:"); }

namespace {

// `path` as the path of a "file:" URI.
std::string uri_path(const std::string& path) {
    std::string out = path.rfind("//", 0) == 0 ? "//localhost" : "";
    static const char* const kHex = "0123456789ABCDEF";
    for (const char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            out += '%';
            out += kHex[static_cast<unsigned char>(c) >> 4];
            out += kHex[static_cast<unsigned char>(c) & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

bool exists_beside(const std::string& path, const char* suffix) {
    struct stat st {};
    return ::stat((path + suffix).c_str(), &st) == 0;
}

}  // namespace

Result<Database> Database::open_untouched(const std::string& path) {
    if (auto refused = too_long_refusal(path)) return err(*refused);
    // Read-only alone would still leave an empty WAL and shared memory beside
    // a WAL file nobody has open.
    const bool in_use = exists_beside(path, "-wal") || exists_beside(path, "-journal");
    const std::string uri = "file:" + uri_path(path) + (in_use ? "?mode=ro" : "?mode=ro&immutable=1");
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                   disk_telling_vfs());
    if (rc != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        if (db) sqlite3_close_v2(db);
        return err(msg);
    }
    return Database(db);
}

bool Database::read_only() const { return db_ && sqlite3_db_readonly(db_, "main") == 1; }

Status Database::exec(std::string_view sql) {
    char* msg = nullptr;
    std::string text(sql);
    forget_full_disk();
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
        std::string e = msg ? msg : sqlite3_errmsg(db_);
        sqlite3_free(msg);
        return failure_of(db_, teller_, std::move(e));
    }
    return {};
}

Result<Statement> Database::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    forget_full_disk();
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) return failure_of(db_, teller_, sqlite3_errmsg(db_));
    return Statement(stmt, teller_);
}

std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int Database::changes() const { return sqlite3_changes(db_); }
std::string Database::error_text() const { return db_ ? sqlite3_errmsg(db_) : "database is closed"; }

Database::WriteBlock Database::write_block() const { return write_block_of(db_); }

Status WriteTransaction::begin() {
    auto st = db_.exec("BEGIN IMMEDIATE");
    open_ = st.ok();
    return st;
}

Status WriteTransaction::commit() {
    auto st = db_.exec("COMMIT");
    if (st) open_ = false;
    return st;
}

WriteTransaction::~WriteTransaction() {
    // A commit refused by the commit hook has rolled back already.
    if (open_ && !sqlite3_get_autocommit(db_.handle())) (void)db_.exec("ROLLBACK");
}

ReadTransaction::ReadTransaction(Database& db) : db_(db) {
    if (db_.is_open() && sqlite3_get_autocommit(db_.handle())) open_ = db_.exec("BEGIN").ok();
}

SteadyRead::SteadyRead(Database& db) : db_(db) {
    if (!db_.is_open() || !sqlite3_get_autocommit(db_.handle())) return;
    // The write lock only when it is free now: a search must not wait for
    // another process's write.
    sqlite3_busy_timeout(db_.handle(), 0);
    open_ = db_.exec("BEGIN IMMEDIATE").ok();
    sqlite3_busy_timeout(db_.handle(), db_.busy_timeout_ms_);
    if (open_) {
        db_.readers_agree_ = true;
    } else {
        open_ = db_.exec("BEGIN").ok();
    }
}

SteadyRead::~SteadyRead() {
    db_.readers_agree_ = false;
    if (!open_ || sqlite3_get_autocommit(db_.handle())) return;
    if (!db_.exec("COMMIT")) (void)db_.exec("ROLLBACK");
}

ReadTransaction::~ReadTransaction() {
    if (!open_ || sqlite3_get_autocommit(db_.handle())) return;
    // A transaction left open would hold the read lock and swallow the next
    // writer's changes into it.
    if (!db_.exec("COMMIT")) (void)db_.exec("ROLLBACK");
}

DbValue column_value(const Statement& stmt, int i) {
    switch (stmt.column_type(i)) {
        case SQLITE_INTEGER: return stmt.column_int64(i);
        case SQLITE_FLOAT: return stmt.column_double(i);
        case SQLITE_TEXT: return stmt.column_text(i);
        case SQLITE_BLOB: {
            const std::string bytes = stmt.column_text(i);
            return DbBlob(bytes.begin(), bytes.end());
        }
        default: return DbNull{};
    }
}

}  // namespace nb
