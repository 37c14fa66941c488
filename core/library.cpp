#include "core/library.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>
#include <thread>

#include "base/fd.h"
#include "base/os_error.h"
#include "core/archive/work_folder.h"
#include "core/library_identity.h"
#include "core/library_schema.h"

namespace nb {

namespace {

constexpr int kBusyTimeoutMs = 5000;

constexpr const char* kPragmas = "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; PRAGMA cache_size = -32768;";
// A file that cannot be written keeps its journal mode.
constexpr const char* kReadOnlyPragmas = "PRAGMA foreign_keys = ON; PRAGMA cache_size = -32768;";

// SQLite opens the log, the shared memory and the journal beside the
// library by their names, following links, and writes into whatever they
// lead to: a link planted there would have it overwrite a file elsewhere, a
// pipe would fail every write. Each must be missing or a plain file with
// this one name.
//
// The log holds the latest saved changes until they are copied into the
// library, and the journal what undoes a change a crash cut short: either
// one, moved away or deleted, loses them. So the advice for each keeps what
// it holds, and only the shared memory, rebuilt from the log at every open,
// may simply go.
std::optional<std::string> companion_refusal(const std::string& path) {
    struct Companion {
        const char* suffix;
        const char* holds;  // what it holds that must not be lost, or null
    };
    const Companion companions[] = {
        {"-wal", "the library's latest saved changes"},
        {"-shm", nullptr},
        {"-journal", "what the library needs to undo a change that was cut short"},
    };
    for (const Companion& c : companions) {
        const std::string companion = path + c.suffix;
        struct stat st {};
        if (::lstat(companion.c_str(), &st) != 0) continue;
        std::string what, advice;
        if (S_ISLNK(st.st_mode)) {
            struct stat target {};
            what = "a symbolic link";
            if (::stat(companion.c_str(), &target) != 0) {
                advice = "It leads to no file, so it holds nothing: remove the link to open the library.";
            } else if (c.holds) {
                advice = std::string("The file it leads to may hold ") + c.holds +
                         ": replace the link with a copy of that file to open the library with what it holds.";
            } else {
                advice = "It holds nothing the library keeps: remove the link to open the library.";
            }
        } else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
            what = S_ISFIFO(st.st_mode) ? "a pipe" : "a socket";
            advice = "It holds nothing of the library's, so removing it loses nothing: remove it to open the library.";
        } else if (S_ISDIR(st.st_mode)) {
            what = "a folder";
            advice = "It holds nothing of the library's: give the folder another name to open the library.";
        } else if (!S_ISREG(st.st_mode)) {
            what = "a device";
            advice = "It holds nothing of the library's, and removing the name leaves the device as it is: remove it "
                     "to open the library.";
        } else if (st.st_nlink != 1) {
            what = "a hard link to a file with another name too";
            if (c.holds) {
                return companion + " holds " + c.holds + ", and is " + what +
                       ", which the library would write through. It was left as it is: to open the library with "
                       "what it holds, remove the file's other name and keep this one.";
            }
            advice = "It holds nothing the library keeps: remove its other name, or this one, to open the library.";
        } else {
            continue;
        }
        return companion + " is " + what + ", which the library would write through. It was left as it is. " + advice;
    }
    return std::nullopt;
}

// Switching a new file to WAL while another process opens it too can answer
// "locked" at once, without the busy handler's wait: such statements are
// tried again for as long as that handler would have waited.
Status exec_when_unlocked(Database& db, const char* sql) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
        Status st = db.exec(sql);
        if (st || (sqlite3_extended_errcode(db.handle()) & 0xFF) != SQLITE_BUSY ||
            std::chrono::steady_clock::now() >= deadline) {
            return st;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string refused_text(const LibraryFileMark& mark, const std::string& path) {
    const std::string advice = mark.kind == LibraryFileKind::Newer ? "open it with that version"
                                                                   : "move it away to start a new library";
    return *library_refusal(mark, path) + ". It was left as it is: " + advice + ".";
}

bool lies_beside(const std::string& path, const char* suffix) {
    struct stat st {};
    return ::stat((path + suffix).c_str(), &st) == 0;
}

// SQLite reads a write-ahead log only through the shared memory beside it,
// which it makes when it is missing. A log that lies there without it (its
// writer kept its index in its own memory, or the file came from elsewhere
// with its log only) is read from a private copy of the two, so that nothing
// appears beside a file that may not be ours. Should the copy fail, the file
// is read where it lies.
Result<Database> open_to_inspect(const std::string& path, WorkFolder& copy) {
    if (lies_beside(path, "-wal") && !lies_beside(path, "-shm")) {
        if (auto folder = WorkFolder::create(kInspectWorkPrefix)) {
            const std::string copied = folder->file("library.db");
            std::error_code ec;
            std::filesystem::copy_file(path, copied, ec);
            if (!ec) std::filesystem::copy_file(path + "-wal", copied + "-wal", ec);
            if (!ec) {
                copy = std::move(folder).value();
                return Database::open_untouched(copied);
            }
        }
    }
    return Database::open_untouched(path);
}

// Whether the journal beside the library may hold what undoes a change its
// writer, in rollback mode (another program may have switched the library
// to it), never finished: its first byte is set, as SQLite reads it. Whether
// that writer still runs, SQLite tells by its locks.
bool journal_may_be_hot(const std::string& path) {
    Fd journal(::open((path + "-journal").c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!journal.valid()) return false;
    char first = 0;
    ssize_t n = 0;
    do {
        n = ::read(journal.get(), &first, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1 && first != 0;
}

// Why the file at `path` must not be opened, read on a connection that
// changes nothing in it; `up_to_date` tells whether it needs no migration.
// A library that needs one is checked first: the migration writes through
// the whole file.
Result<std::optional<std::string>> inspect_library_file(const std::string& path, bool& up_to_date) {
    using Refusal = std::optional<std::string>;
    up_to_date = false;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size == 0) return Refusal{};
    WorkFolder copy;
    auto db = open_to_inspect(path, copy);
    if (!db) return std::move(db).take_error();
    db->set_busy_timeout(kBusyTimeoutMs);
    auto mark = read_library_mark(*db);
    if (!mark) return std::move(mark).take_error();
    if (library_refusal(*mark, path)) return Refusal{refused_text(*mark, path)};
    if (mark->kind != LibraryFileKind::Library) return Refusal{};
    up_to_date = mark->version == kLibrarySchemaVersion;
    if (up_to_date) return Refusal{};
    auto finding = quick_check_finding(*db);
    if (!finding) return std::move(finding).take_error();
    if (!*finding) return Refusal{};
    return Refusal{path + " is damaged (" + **finding +
                   ") and must be updated for this version of Nimbrel. It was left as it is: restore it from a "
                   "backup or an export."};
}

// Another process (a second start of the program, a request console) may be
// creating or migrating the same file: the whole migration is one write
// transaction, and what the file holds is read again inside it, so each
// process finds the schema either untouched or complete.
Status migrate(Database& db, const std::string& path) {
    if (auto st = exec_when_unlocked(db, "BEGIN IMMEDIATE"); !st) return st;
    auto rollback = [&](Status st) {
        (void)db.exec("ROLLBACK");
        return st;
    };
    auto mark = read_library_mark(db);
    if (!mark) return rollback(std::move(mark).take_error());
    if (library_refusal(*mark, path)) return rollback(err(refused_text(*mark, path)));
    const bool has_rows = mark->kind == LibraryFileKind::Library;
    if (has_rows && mark->version == kLibrarySchemaVersion) return db.exec("COMMIT");
    if (auto st = migrate_library_from(db, has_rows ? mark->version : 0); !st) return rollback(st);
    return db.exec("COMMIT");
}

// A library made by an earlier version has no identity yet: it is given one
// on its first read-write open, as a new library is.
Status give_identity_if_none(Database& db) {
    auto identity = library_identity(db);
    if (!identity) return std::move(identity).take_error();
    if (*identity) return {};
    if (auto st = exec_when_unlocked(db, "BEGIN IMMEDIATE"); !st) return st;
    if (auto st = ensure_library_identity(db); !st) {
        (void)db.exec("ROLLBACK");
        return st;
    }
    return db.exec("COMMIT");
}

// A library of this version whose notes of pending rewrites or records of
// its files were dropped (by hand, or by an older program) has them made
// again: every trim and levelling writes to both.
Status make_tables_if_missing(Database& db) {
    auto missing = missing_tables(db);
    if (!missing) return std::move(missing).take_error();
    if (!*missing) return {};
    if (auto st = exec_when_unlocked(db, "BEGIN IMMEDIATE"); !st) return st;
    if (auto st = make_missing_tables(db); !st) {
        (void)db.exec("ROLLBACK");
        return st;
    }
    return db.exec("COMMIT");
}

// Less room than this on the library's disk fails an open for want of room:
// a connection makes its log and shared memory (32 KiB) beside the file.
constexpr unsigned long long kRoomToOpen = 1024 * 1024;

// SQLite's words for a file it could not make, open, read or write, where
// the folder the file lies in may be the cause.
bool is_file_failure(const std::string& text) {
    for (int code : {SQLITE_CANTOPEN, SQLITE_IOERR, SQLITE_FULL, SQLITE_READONLY}) {
        if (text == sqlite3_errstr(code)) return true;
    }
    return false;
}

// Why the library could not be opened in `folder` when the folder is the
// cause, as a refusal's sentence: the library needs to write beside its file
// even to read it, so a folder that cannot be written or whose disk is full
// stops it. `failure` (SQLite's text) stays the answer otherwise.
// How a file or folder that cannot be written is named in such a sentence:
// that this user may not is the whole of a refused permission.
std::string cannot_be_written(const std::string& path, int error) {
    if (error == EACCES || error == EPERM) return path + " cannot be written by this user";
    return path + " cannot be written (" + os_error_text(error) + ")";
}

std::string open_failure_text(const std::string& folder, const std::string& failure) {
    if (folder.empty() || !is_file_failure(failure)) return failure;
    if (::access(folder.c_str(), W_OK) != 0) {
        const int e = errno;
        if (e != ENOENT) return cannot_be_written(folder, e) + ": allow writing to it.";
    }
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) == 0) {
        const unsigned long long blocks = ::geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
        const bool no_room = blocks * static_cast<unsigned long long>(fs.f_frsize) < kRoomToOpen;
        const bool no_names = fs.f_files != 0 && fs.f_favail == 0;
        if (no_room || no_names) {
            return folder + " is on a full disk (" + os_error_text(ENOSPC) + "): free some space on it.";
        }
    }
    return failure;
}

// Undoes the change a killed writer left half made, as SQLite does on the
// first read of a connection that may write: the look at the file that
// follows is read-only, and SQLite refuses such a connection a file whose
// journal is hot. A journal whose writer still runs is left to it. Says why
// when the change cannot be undone for want of writing; any other failure
// is left to the look, which meets it again.
std::optional<std::string> roll_back_left_change(const std::string& path, const std::string& folder) {
    if (!journal_may_be_hot(path)) return std::nullopt;
    auto db = Database::open(path);
    if (!db) return std::nullopt;
    db->set_busy_timeout(kBusyTimeoutMs);
    if (db->exec("SELECT count(*) FROM sqlite_master")) return std::nullopt;
    if (sqlite3_extended_errcode(db->handle()) != SQLITE_READONLY_ROLLBACK) return std::nullopt;
    const std::string failure = db->error_text();
    if (std::string cause = open_failure_text(folder, failure); cause != failure) return cause;
    const int error = ::access(path.c_str(), W_OK) != 0 ? errno : 0;
    return (error != 0 ? cannot_be_written(path, error) : path + " cannot be written") +
           ", and a change to it that was cut short must be undone before it can be read (" + path +
           "-journal holds what undoes it): allow writing to it.";
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Waveforms are stored as compact arrays of plain numbers, and reading them
// with the general parser is most of the cost of a large page of sounds. This
// reads exactly that form, giving the values the general parser would give
// (non-negative integers unsigned, negative ones signed, others doubles,
// correctly rounded); anything else (spaces, other kinds, numbers out of
// range) is left to the general parser.
std::optional<Json> parse_number_array(std::string_view text) {
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
    const char* p = text.data() + 1;
    const char* const end = text.data() + text.size() - 1;
    Json out = Json::array();
    if (p == end) return out;
    auto& items = out.get_ref<Json::array_t&>();
    items.reserve(static_cast<std::size_t>(std::count(p, end, ',')) + 1);
    for (;;) {
        const char* const start = p;
        const bool negative = *p == '-';
        if (negative) ++p;
        if (p == end || !is_digit(*p)) return std::nullopt;
        if (*p == '0') {
            ++p;
            if (p != end && is_digit(*p)) return std::nullopt;
        } else {
            while (p != end && is_digit(*p)) ++p;
        }
        bool integral = true;
        if (p != end && *p == '.') {
            integral = false;
            ++p;
            if (p == end || !is_digit(*p)) return std::nullopt;
            while (p != end && is_digit(*p)) ++p;
        }
        if (p != end && (*p == 'e' || *p == 'E')) {
            integral = false;
            ++p;
            if (p != end && (*p == '+' || *p == '-')) ++p;
            if (p == end || !is_digit(*p)) return std::nullopt;
            while (p != end && is_digit(*p)) ++p;
        }
        if (integral && negative) {
            std::int64_t v = 0;
            if (std::from_chars(start, p, v).ec != std::errc()) return std::nullopt;
            items.emplace_back(v);
        } else if (integral) {
            std::uint64_t v = 0;
            if (std::from_chars(start, p, v).ec != std::errc()) return std::nullopt;
            items.emplace_back(v);
        } else {
            double v = 0;
            if (std::from_chars(start, p, v).ec != std::errc()) return std::nullopt;
            items.emplace_back(v);
        }
        if (p == end) return out;
        if (*p != ',') return std::nullopt;
        ++p;
    }
}

// Tags as every importer stores them: ["a","b"] with printable ASCII
// between the quotes, nothing to unescape and no space outside them. Read
// without the general parser, which a page of thousands of sounds would run
// once per row.
bool is_plain_string_array(std::string_view text) {
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
    std::size_t i = 1;
    const std::size_t end = text.size() - 1;
    if (i == end) return true;
    for (;;) {
        if (text[i] != '"') return false;
        ++i;
        while (i < end && text[i] != '"') {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c < 0x20 || c >= 0x7F || c == '\\') return false;
            ++i;
        }
        if (i == end) return false;
        ++i;
        if (i == end) return true;
        if (text[i] != ',' || ++i == end) return false;
    }
}

std::optional<Json> parse_plain_string_array(std::string_view text) {
    if (!is_plain_string_array(text)) return std::nullopt;
    Json out = Json::array();
    auto& items = out.get_ref<Json::array_t&>();
    items.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1);
    // Checked above: every item is quoted and holds no quote of its own.
    for (std::size_t open = text.find('"'); open != std::string_view::npos; open = text.find('"', open)) {
        const std::size_t close = text.find('"', open + 1);
        items.emplace_back(std::string(text.substr(open + 1, close - open - 1)));
        open = close + 1;
    }
    return out;
}

// The text with every malformed UTF-8 sequence replaced by U+FFFD, the way
// the text reads once it leaves the core.
std::string utf8_replaced(const std::string& text) {
    auto round_trip = json_parse(json_dump(Json(text)));
    if (round_trip && round_trip->is_string()) return round_trip->get<std::string>();
    return text;
}

// Stored JSON text parsed; `fallback` when empty or not valid JSON.
Json parsed_or(std::string_view text, Json fallback) {
    if (text.empty()) return fallback;
    if (auto strings = parse_plain_string_array(text)) return std::move(*strings);
    if (auto numbers = parse_number_array(text)) return std::move(*numbers);
    if (auto parsed = json_parse(text)) return std::move(*parsed);
    if (std::string replaced = utf8_replaced(std::string(text)); replaced != text) {
        // One stray byte in a tag must not cost the sound all its tags
        // (a later save of the detail panel would write the loss back).
        if (auto reparsed = json_parse(replaced)) return std::move(*reparsed);
    }
    return fallback;
}

// The stored JSON text of a column, parsed; `fallback` when absent, not a
// non-empty string, or not valid JSON.
void replace_parsed(Json& obj, const char* key, Json fallback) {
    Json value = std::move(fallback);
    auto it = obj.find(key);
    if (it != obj.end() && it->is_string()) value = parsed_or(it->get_ref<const std::string&>(), std::move(value));
    obj[key] = std::move(value);
}

// Waveforms as the importers write them: integers without leading zeros and
// decimals "0." with one to four digits, the last not 0, separated by commas.
// json_dump writes each such number exactly as it stands, so the text can be
// handed on raw.
bool is_compact_number_array(std::string_view text) {
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
    // Every scan below stops at the closing ']' at the latest, which is no
    // digit: the thousands of waveforms of a page are checked without a
    // bounds test per character.
    auto digit = [](char c) { return static_cast<unsigned char>(c - '0') < 10; };
    const char* p = text.data() + 1;
    const char* const end = text.data() + text.size() - 1;
    if (p == end) return true;
    for (;;) {
        if (p[0] == '0' && p[1] == '.') {
            const char* const frac = p + 2;
            const char* q = frac;
            while (digit(*q)) ++q;
            if (q == frac || q - frac > 4 || q[-1] == '0') return false;
            p = q;
        } else {
            const char* q = p;
            while (digit(*q)) ++q;
            const auto digits = q - p;
            if (digits == 0 || digits > 15 || (digits > 1 && *p == '0') || *q == '.') return false;
            p = q;
        }
        if (p == end) return true;
        if (*p != ',' || ++p == end) return false;
    }
}

template <class Mapper>
Result<std::vector<Json>> collect_rows(Statement& stmt, Mapper map) {
    std::vector<Json> rows;
    for (;;) {
        auto has_row = stmt.step();
        if (!has_row) return std::move(has_row).take_error();
        if (!*has_row) return rows;
        auto obj = map(stmt);
        if (!obj) return std::move(obj).take_error();
        rows.push_back(std::move(*obj));
    }
}

}  // namespace

Result<Database> open_library_db(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);  // a real problem shows up in the open
    }
    if (auto refused = companion_refusal(path)) return err(*refused);
    if (auto refused = roll_back_left_change(path, folder)) return err(*refused);
    // Told in words where the folder is to blame; the system's error number,
    // if any, stays with it for whoever knows what the file is.
    auto failed = [&](Error failure) {
        return Error{open_failure_text(folder, failure.message), 0, failure.errnum};
    };
    // Nothing else is written before the file is known to be a library this
    // version can take, not even the switch to WAL.
    bool up_to_date = false;
    auto refused = inspect_library_file(path, up_to_date);
    if (!refused) return failed(std::move(refused).take_error());
    if (*refused) return err(**refused);

    auto db = Database::open(path);
    if (!db) return failed(std::move(db).take_error());
    // A second process on the same library waits for its lock rather than
    // failing at once.
    db->set_busy_timeout(kBusyTimeoutMs);
    if (db->read_only()) {
        if (!up_to_date) {
            return err(path + " is read-only and must be updated for this version of Nimbrel: allow writing to it.");
        }
        if (auto st = db->exec(kReadOnlyPragmas); !st) return failed(std::move(st).take_error());
        return db;
    }
    if (auto st = exec_when_unlocked(*db, kPragmas); !st) return failed(std::move(st).take_error());
    if (!up_to_date) {
        if (auto st = migrate(*db, path); !st) return failed(std::move(st).take_error());
    }
    if (auto st = give_identity_if_none(*db); !st) return failed(std::move(st).take_error());
    if (auto st = make_tables_if_missing(*db); !st) return failed(std::move(st).take_error());
    return db;
}

Result<Json> row_to_json_object(const Statement& row) {
    Json obj = Json::object();
    const int n = row.column_count();
    for (int i = 0; i < n; ++i) {
        const char* name = row.column_name(i);
        if (!name) return err("out of memory");
        Json value;
        switch (row.column_type(i)) {
            case SQLITE_INTEGER: value = row.column_int64(i); break;
            case SQLITE_FLOAT: value = json_number(row.column_double(i)); break;
            case SQLITE_TEXT: value = row.column_text(i); break;  // invalid UTF-8 is replaced when dumped
            default: value = nullptr; break;
        }
        obj[name] = std::move(value);
    }
    return obj;
}

Result<Json> sound_row_to_json(const Statement& row) {
    auto obj = row_to_json_object(row);
    if (!obj) return obj;
    replace_parsed(*obj, "tags", Json::array());
    replace_parsed(*obj, "waveform_data", nullptr);
    // Only the integer 1 counts: a REAL 1.0 or the text '1' is not a favourite,
    // so the storage class is read from the row, not from the mapped value.
    bool is_fav = false;
    for (int i = row.column_count() - 1; i >= 0; --i) {
        const char* name = row.column_name(i);
        if (name && std::string_view(name) == "is_favorite") {
            is_fav = row.column_type(i) == SQLITE_INTEGER && row.column_int64(i) == 1;
            break;
        }
    }
    (*obj)["is_favorite"] = is_fav;
    return obj;
}

Result<SoundRowShape> sound_row_shape(const Statement& stmt) {
    SoundRowShape shape;
    const int n = stmt.column_count();
    shape.names.reserve(static_cast<std::size_t>(n));
    shape.unique = true;
    for (int i = 0; i < n; ++i) {
        const char* name = stmt.column_name(i);
        if (!name) return err("out of memory");
        const std::string_view key(name);
        if (std::find(shape.names.begin(), shape.names.end(), key) != shape.names.end()) shape.unique = false;
        if (key == "id") shape.id = i;
        if (key == "tags") shape.tags = i;
        if (key == "waveform_data") shape.waveform = i;
        if (key == "is_favorite") shape.favorite = i;
        shape.names.emplace_back(key);
        shape.keys.push_back((i > 0 ? "," : "") + json_dump(Json(shape.names.back())) + ":");
    }
    return shape;
}

namespace {

std::string_view text_of(const Statement& row, int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(row.handle(), i));
    return std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(row.handle(), i)));
}

// The columns of a statement's current row.
struct LiveColumns {
    const Statement& row;
    int type(int i) const { return row.column_type(i); }
    std::int64_t integer(int i) const { return row.column_int64(i); }
    double real(int i) const { return row.column_double(i); }
    std::string_view text(int i) const { return text_of(row, i); }
};

// The columns of one row copied by CapturedRows.
struct CapturedColumns {
    const CapturedRows::Value* values;
    const std::string& texts;
    int type(int i) const { return values[i].type; }
    std::int64_t integer(int i) const { return values[i].integer; }
    double real(int i) const { return values[i].real; }
    std::string_view text(int i) const {
        return std::string_view(texts).substr(values[i].offset, values[i].length);
    }
};

// The row's Sound for a shape whose names are unique.
template <class Columns>
void append_unique_row(JsonTextWriter& out, const Columns& row, const SoundRowShape& shape) {
    out.put('{');
    const int n = static_cast<int>(shape.names.size());
    for (int i = 0; i < n; ++i) {
        out.raw(shape.keys[static_cast<std::size_t>(i)]);
        const int type = row.type(i);
        if (i == shape.tags || i == shape.waveform) {
            const bool tags = i == shape.tags;
            if (type != SQLITE_TEXT) {
                out.raw(tags ? "[]" : "null");
                continue;
            }
            const std::string_view text = row.text(i);
            // The stored forms whose text is already what json_dump writes.
            if (tags ? is_plain_string_array(text) : is_compact_number_array(text)) {
                out.raw(text);
            } else {
                out.value(parsed_or(text, tags ? Json::array() : Json()));
            }
        } else if (i == shape.favorite) {
            out.raw(type == SQLITE_INTEGER && row.integer(i) == 1 ? "true" : "false");
        } else {
            switch (type) {
                case SQLITE_INTEGER: out.integer(row.integer(i)); break;
                case SQLITE_FLOAT: out.value(json_number(row.real(i))); break;
                case SQLITE_TEXT: out.string(row.text(i)); break;
                default: out.raw("null"); break;
            }
        }
    }
    if (shape.tags < 0) out.raw(",\"tags\":[]");
    if (shape.waveform < 0) out.raw(",\"waveform_data\":null");
    if (shape.favorite < 0) out.raw(",\"is_favorite\":false");
    out.put('}');
}

}  // namespace

Status append_sound_row_json(JsonTextWriter& out, const Statement& row, const SoundRowShape& shape) {
    if (!shape.unique) {
        // Repeated names: the later column's value under the first one's key.
        auto obj = sound_row_to_json(row);
        if (!obj) return std::move(obj).take_error();
        out.value(*obj);
        return {};
    }
    append_unique_row(out, LiveColumns{row}, shape);
    return {};
}

void CapturedRows::capture(const Statement& row) {
    const int n = row.column_count();
    if (rows_ == 0) columns_ = n;
    for (int i = 0; i < n; ++i) {
        Value v;
        v.type = row.column_type(i);
        switch (v.type) {
            case SQLITE_INTEGER: v.integer = row.column_int64(i); break;
            case SQLITE_FLOAT: v.real = row.column_double(i); break;
            case SQLITE_TEXT: {
                const std::string_view text = text_of(row, i);
                v.offset = texts_.size();
                v.length = text.size();
                texts_.append(text);
                break;
            }
            default: break;
        }
        values_.push_back(v);
    }
    if (++rows_ == 1 && expected_rows_ > 1) {
        // Growing step by step would copy the batch's text several times.
        values_.reserve(values_.size() * expected_rows_);
        texts_.reserve(texts_.size() * expected_rows_ * 9 / 8);
    }
}

void CapturedRows::append_sound_json(JsonTextWriter& out, std::size_t index, const SoundRowShape& shape) const {
    append_unique_row(out, CapturedColumns{values_.data() + index * static_cast<std::size_t>(columns_), texts_},
                      shape);
}

Result<std::vector<Json>> plain_rows_json(Statement& stmt) { return collect_rows(stmt, row_to_json_object); }

Result<std::vector<Json>> query_sounds_json(Statement& stmt) { return collect_rows(stmt, sound_row_to_json); }

Result<std::vector<Json>> query_json_rows(Database& db, const std::string& sql, const std::vector<DbValue>& params) {
    auto stmt = db.prepare(sql);
    if (!stmt) return std::move(stmt).take_error();
    if (auto st = stmt->bind_all(params); !st) return std::move(st).take_error();
    return query_sounds_json(*stmt);
}

Result<std::vector<Json>> query_all_json_rows(Database& db, const std::string& sql) {
    return query_json_rows(db, sql, {});
}

Result<std::optional<Json>> fetch_sound_json(Database& db, std::int64_t id) {
    auto rows = query_json_rows(db, "SELECT * FROM sounds WHERE id = ?", {DbValue{id}});
    if (!rows) return std::move(rows).take_error();
    if (rows->empty()) return std::optional<Json>{};
    return std::optional<Json>{std::move(rows->front())};
}

std::optional<Json> fetch_sound_json_lenient(Database& db, std::int64_t id) {
    auto r = fetch_sound_json(db, id);
    if (!r) return std::nullopt;
    return std::move(*r);
}

std::optional<std::pair<std::int64_t, std::string>> sound_id_and_path(const Json& sound) {
    auto id = sound.find("id");
    auto path = sound.find("filepath");
    if (id == sound.end() || path == sound.end() || !path->is_string()) return std::nullopt;
    std::int64_t value = 0;
    if (id->is_number_unsigned()) {
        auto u = id->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        value = static_cast<std::int64_t>(u);
    } else if (id->is_number_integer()) {
        value = id->get<std::int64_t>();
    } else {
        return std::nullopt;
    }
    return std::make_pair(value, path->get<std::string>());
}

namespace {

std::atomic<SoundChangeStageHook> g_sound_change_hook{nullptr};

}  // namespace

void set_sound_change_stage_hook(SoundChangeStageHook hook) { g_sound_change_hook.store(hook); }

void sound_change_stage(const char* stage) {
    if (SoundChangeStageHook hook = g_sound_change_hook.load()) hook(stage);
}

}  // namespace nb
