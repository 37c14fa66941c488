#pragma once
// A thin owner of SQLite handles. Errors come back as SQLite's own message
// text, which the routes pass on to the user unchanged, but for a write the
// file's state stopped on a connection that tells such blocks in words
// (Database::tell_write_blocks).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/database_files.h"
#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace nb {

struct DbNull {};
using DbBlob = std::vector<std::uint8_t>;
// A dynamic parameter: NULL, integer, real, text or blob.
using DbValue = std::variant<DbNull, std::int64_t, double, std::string, DbBlob>;

// A set of whole numbers 0..64 * words.size() - 1 as bits, which the SQL
// function collect_int fills (Statement::bind_id_set). A number it cannot
// hold is not lost silently: `missed` says one came.
struct IdBits {
    std::vector<std::uint64_t> words;
    bool missed = false;

    bool contains(std::int64_t id) const {
        if (id < 0) return false;
        const auto word = static_cast<std::uint64_t>(id) / 64;
        return word < words.size() && (words[word] >> (id % 64) & 1) != 0;
    }
};

// What kept a statement from writing, where the file's state is the cause
// rather than the statement: another connection held the file's write lock
// past the busy timeout, the disk of the database's files is full, or that
// of the temporary folder where SQLite keeps a statement's journal that
// outgrew memory, a sort or a temporary table (db_vfs.h), the file may not
// be written, or the commit hook turned a commit into a rollback.
enum class WriteBlock { None, Busy, Full, FullTemporary, ReadOnly, CommitRefused };

// How a connection tells the failure of a statement that such a block
// stopped, given SQLite's text (see Database::tell_write_blocks).
using WriteBlockTeller = Error (*)(WriteBlock block, std::string failure);

class Statement {
public:
    Statement() = default;
    explicit Statement(sqlite3_stmt* stmt, WriteBlockTeller teller = nullptr) : stmt_(stmt), teller_(teller) {}
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Binds parameter `index` (1-based).
    Status bind(int index, const DbValue& value);
    // Binds the list to parameters 1, 2, ...; the count must match the statement's.
    Status bind_all(const std::vector<DbValue>& values);
    int parameter_count() const;

    // True when a row is ready, false when the statement has finished.
    Result<bool> step();
    // Steps to completion, ignoring rows.
    Status run();
    void reset();

    int column_count() const;
    // Null when SQLite cannot name the column (out of memory).
    const char* column_name(int i) const;
    int column_type(int i) const;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL
    bool column_is_null(int i) const;
    std::int64_t column_int64(int i) const;
    double column_double(int i) const;
    std::string column_text(int i) const;

    // Hands `out` to parameter `index` for the SQL function collect_int(?, v),
    // which appends v to it once per row (and gives v as an integer). "SELECT count(collect_int(?, x))
    // FROM ..." lists x without stepping out to the caller for every row,
    // for lists of up to a million values.
    Status bind_int_collector(int index, std::vector<std::int64_t>* out);
    // The same for a set of ids: collect_int(?, v) sets v's bit instead.
    Status bind_id_set(int index, IdBits* out);

    sqlite3_stmt* handle() const { return stmt_; }
    std::string error_text() const;

private:
    sqlite3_stmt* stmt_ = nullptr;
    WriteBlockTeller teller_ = nullptr;
};

// Names the state of the data a connection reads so that any change to it
// gives another name: the connection's own writes (counted even when rolled
// back) and what any other connection or process commits. Read inside a
// transaction the connection began itself, it names that transaction's state.
struct DataStamp {
    std::uint64_t connection = 0;  // no two connections of one process share it
    std::int64_t own_changes = 0;  // rows this connection has written
    std::int64_t data_version = 0;  // moves with every commit by anyone else
    bool operator==(const DataStamp&) const = default;
};

class Database {
public:
    Database() = default;
    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    // Opens read-write, creating the file when missing, with the program's
    // own SQL functions (collect_int).
    static Result<Database> open(const std::string& path);
    static Result<Database> open_memory();
    // Opens the file at `path` to read it without changing it or leaving
    // anything beside it: while no journal or WAL file says another
    // connection may be writing, the file is read as it lies, without
    // locks or shared memory; otherwise read-only the ordinary way.
    static Result<Database> open_untouched(const std::string& path);

    bool is_open() const { return db_ != nullptr; }
    // True when the file could only be opened for reading (its permissions).
    bool read_only() const;
    Status exec(std::string_view sql);
    Result<Statement> prepare(std::string_view sql);
    std::int64_t last_insert_rowid() const;
    int changes() const;
    std::string error_text() const;
    sqlite3* handle() const { return db_; }
    void close();

    // What this connection reads, as of now (see DataStamp).
    Result<DataStamp> data_stamp();

    // How long a statement waits for another connection's lock.
    void set_busy_timeout(int ms);

    // What kept the last statement of this connection from writing (see
    // WriteBlock). Read at once after the failure, before the connection
    // runs anything else. A table of this connection's own that a statement
    // of its own still reads (SQLITE_LOCKED) is no block of the file's.
    using WriteBlock = nb::WriteBlock;
    WriteBlock write_block() const;

    // From now on every failure of this connection's statements (and of the
    // statements prepared on it from now on) that a block stopped is the
    // error `teller` makes of it, read at the moment of the failure: the
    // library's connection carries the condition's words and status to
    // whoever answers, on every path. Null: SQLite's own text, with the
    // system's error number where the system stopped the statement (a full
    // disk), for whoever knows what the file is to tell in words; but a full
    // temporary folder, which is nobody's file, in its words, with 503.
    void tell_write_blocks(WriteBlockTeller teller) { teller_ = teller; }

    // Up to `count` read-only connections to the same file, opened on first
    // use and kept, for reading on several threads at once: fewer (or none)
    // for a database in memory or when one cannot be opened. Each must be
    // used by one thread at a time, while the caller holds this connection.
    std::vector<Database*> readers(std::size_t count);
    // A read-only connection of its own to the file at `path`, with the
    // program's SQL functions and this connection's busy timeout.
    Result<Database> open_reader(const std::string& path) const;
    // The file this connection reads ("" for a database in memory).
    std::string file_name() const;
    // The file as this process holds it besides SQLite (see
    // database_files.h): null for a database in memory. Set when the
    // connection opens and unchanged until it closes.
    const std::shared_ptr<const OpenDatabaseFile>& open_file() const { return file_; }
    // True while a SteadyRead of this connection holds the file's write lock
    // without having written: what its readers read is then exactly what
    // this connection reads.
    bool readers_agree() const { return readers_agree_; }

private:
    friend class SteadyRead;
    explicit Database(sqlite3* db);
    void hold_file();
    sqlite3* db_ = nullptr;
    std::uint64_t serial_ = 0;
    int busy_timeout_ms_ = 0;
    WriteBlockTeller teller_ = nullptr;
    bool readers_agree_ = false;
    std::vector<std::unique_ptr<Database>> readers_;
    // Let go of only after the connection has closed.
    std::shared_ptr<const OpenDatabaseFile> file_;
};

// Holds one read transaction over a run of statements, so that they see one
// state of the library and each run of a statement does not take and drop
// the file's read lock again. Does nothing inside a transaction already
// open. A failure to begin leaves each statement to run on its own, as
// without it.
class ReadTransaction {
public:
    explicit ReadTransaction(Database& db);
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;
    ~ReadTransaction();

private:
    Database& db_;
    bool open_ = false;
};

// A write transaction taken before a change that must be made whole or not
// at all: begin() waits, as long as the busy timeout, for another
// connection's write lock, so that a library busy in another program or one
// that cannot be written is found before anything is changed. Rolled back
// unless committed.
class WriteTransaction {
public:
    explicit WriteTransaction(Database& db) : db_(db) {}
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;
    ~WriteTransaction();

    Status begin();
    Status commit();

private:
    Database& db_;
    bool open_ = false;
};

// A ReadTransaction that also holds the file's write lock when it can be had
// at once, so that no connection commits while it lasts and the connection's
// readers see the same state as the connection. When another connection is
// writing, or the file is read-only, it is a plain read transaction and the
// readers are not used. Does nothing inside a transaction already open.
class SteadyRead {
public:
    explicit SteadyRead(Database& db);
    SteadyRead(const SteadyRead&) = delete;
    SteadyRead& operator=(const SteadyRead&) = delete;
    ~SteadyRead();

    // True when this began the transaction (none was open before), so that
    // everything read while it lasts is one state of the file.
    bool began() const { return open_; }

private:
    Database& db_;
    bool open_ = false;
};

// Column `i` of the row `stmt` stands on, as the value it is stored as, so
// that it can be bound again to compare with or to write back unchanged.
DbValue column_value(const Statement& stmt, int i);

}  // namespace nb
