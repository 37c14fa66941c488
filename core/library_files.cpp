#include "core/library_files.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/files.h"
#include "core/archive/merge.h"
#include "core/core_state.h"
#include "core/library_health.h"
#include "core/safety.h"
#include "platform/process.h"

namespace nb {

namespace {

constexpr int kReadBusyTimeoutMs = 5000;
// Rows read, and rows moved, per step: each write holds the library for a
// moment only (some tens of milliseconds), so lists and searches go on
// between them, and a million rows still take only some hundreds of commits.
constexpr int kRowsPerStep = 2048;

// The rows outside the folder, in the order of the index of paths, after
// the last one seen: those below the folder's paths, then those above.
constexpr const char* kRowsBelow =
    "SELECT id, filepath, name, filename FROM sounds WHERE filepath < ?1 AND (filepath, id) > (?2, ?3) "
    "ORDER BY filepath, id LIMIT ?4";
constexpr const char* kRowsAbove =
    "SELECT id, filepath, name, filename FROM sounds WHERE filepath >= ?1 AND (filepath, id) > (?2, ?3) "
    "ORDER BY filepath, id LIMIT ?4";

// A row is moved only while it still says what was read, and never onto a
// file another row already names.
constexpr const char* kMoveRow =
    "UPDATE sounds SET filepath = ?1 WHERE id = ?2 AND filepath = ?3 "
    "AND NOT EXISTS (SELECT 1 FROM sounds WHERE filepath = ?1)";

struct OutsideRow {
    std::int64_t id = 0;
    std::string path;
    std::string name;  // what the user knows the sound by
};

struct RowMove {
    std::int64_t id = 0;
    std::string from;
    std::string to;
    std::string name;
    bool moved = false;
};

// Where the row's file belongs in the current library folder: the same
// place below a "sfx-library" folder of the stored path. The row is brought
// there whether or not the file is: a folder copied without some of its
// files must not go on playing, rewriting or deleting the original's.
std::optional<std::string> current_place(const std::string& stored, const std::string& library) {
    auto rel = archive_relative_path(stored, library);
    if (!rel) return std::nullopt;
    auto target = safe_join(library, *rel);
    if (!target) return std::nullopt;
    return std::move(target).value();
}

}  // namespace

std::optional<std::string> place_in_library(const std::string& stored, const std::string& library_dir) {
    if (stored.empty() || has_nul(stored)) return std::nullopt;
    std::string path = stored;
    if (!path_is_within(library_dir, path)) {
        auto rel = archive_relative_path(stored, library_dir);
        if (!rel) return std::nullopt;
        auto joined = safe_join(library_dir, *rel);
        if (!joined) return std::nullopt;
        path = std::move(joined).value();
    }
    const std::string folder = resolve_path("", library_dir);
    path = resolve_path("", path);
    const std::size_t skip = folder == "/" ? 1 : folder.size() + 1;
    if (path.size() <= skip) return std::nullopt;  // the folder itself
    return path.substr(skip);
}

std::string missing_files_notice(std::int64_t count, const std::vector<std::string>& names) {
    std::string who;
    if (names.empty() || count < 1) {
        who = count == 1 ? "1 sound" : std::to_string(count) + " sounds";
    } else if (count == 1 || names.size() == 1) {
        who = names[0];
        if (count > 1) who += " and " + std::to_string(count - 1) + " more";
    } else if (count == 2) {
        who = names[0] + " and " + names[1];
    } else {
        who = names[0] + " and " + std::to_string(count - 1) + " more";
    }
    if (count == 1) return "1 sound has no file: " + who + ". It is listed but cannot be played.";
    return std::to_string(count) + " sounds have no file: " + who + ". They are listed but cannot be played.";
}

namespace {

// Where the rows are read: a connection of the look's own, so that reading
// never holds the library's; the library's own for one in memory.
class RowSource {
public:
    explicit RowSource(CoreState& core) : core_(core) {
        std::string file;
        {
            std::lock_guard<std::mutex> lock(core.db_mutex);
            file = core.db.file_name();
        }
        if (file.empty()) return;
        auto reader = Database().open_reader(file);
        if (!reader) return;
        own_ = std::move(reader).value();
        own_.set_busy_timeout(kReadBusyTimeoutMs);
    }

    // Up to kRowsPerStep rows of the range after (`after_path`, `after_id`).
    Result<std::vector<OutsideRow>> next(const char* sql, const std::string& bound, const std::string& after_path,
                                  std::int64_t after_id) {
        if (own_.is_open()) return read(own_, sql, bound, after_path, after_id);
        std::lock_guard<std::mutex> lock(core_.db_mutex);
        return read(core_.db, sql, bound, after_path, after_id);
    }

private:
    static Result<std::vector<OutsideRow>> read(Database& db, const char* sql, const std::string& bound,
                                         const std::string& after_path, std::int64_t after_id) {
        auto stmt = db.prepare(sql);
        if (!stmt) return std::move(stmt).take_error();
        if (auto s = stmt->bind_all({bound, after_path, after_id, std::int64_t{kRowsPerStep}}); !s) {
            return std::move(s).take_error();
        }
        std::vector<OutsideRow> rows;
        for (;;) {
            auto row = stmt->step();
            if (!row) return std::move(row).take_error();
            if (!*row) return rows;
            std::string name = stmt->column_text(2);
            if (name.empty()) name = stmt->column_text(3);
            if (name.empty()) name = path_basename(stmt->column_text(1));
            rows.push_back({stmt->column_int64(0), stmt->column_text(1), std::move(name)});
        }
    }

    CoreState& core_;
    Database own_;
};

// The library's connection with its triggers off while this lasts. The
// path is no column of the full-text index, yet its trigger would take every
// row out of the index and put it back: four times the work of the moves.
// Held only under db_mutex, so no other statement runs meanwhile.
class TriggersOff {
public:
    explicit TriggersOff(Database& db) : db_(db) { set(0); }
    ~TriggersOff() { set(1); }
    TriggersOff(const TriggersOff&) = delete;
    TriggersOff& operator=(const TriggersOff&) = delete;

private:
    void set(int on) { (void)sqlite3_db_config(db_.handle(), SQLITE_DBCONFIG_ENABLE_TRIGGER, on, nullptr); }
    Database& db_;
};

// Moves the rows in one transaction, marking those moved (a row changed
// meanwhile stays as it is).
Status move_rows(CoreState& core, std::vector<RowMove>& moves) {
    std::lock_guard<std::mutex> lock(core.db_mutex);
    Database& db = core.db;
    const TriggersOff plain_writes(db);
    if (auto s = db.exec("BEGIN IMMEDIATE"); !s) return s;
    auto fail = [&](Status s) {
        (void)db.exec("ROLLBACK");
        for (RowMove& m : moves) m.moved = false;
        return s;
    };
    {
        auto stmt = db.prepare(kMoveRow);
        if (!stmt) return fail(std::move(stmt).take_error());
        for (RowMove& m : moves) {
            stmt->reset();
            if (auto s = stmt->bind_all({m.to, m.id, m.from}); !s) return fail(s);
            if (auto s = stmt->run(); !s) return fail(s);
            m.moved = db.changes() > 0;
        }
    }
    if (auto s = db.exec("COMMIT"); !s) return fail(s);
    return {};
}

void keep_report(CoreState& core, LibraryFilesReport report) {
    LibraryFiles& files = core.files;
    if (!report.notice.empty()) {
        std::fprintf(stderr, "%s\n", report.notice.c_str());
        std::fflush(stderr);
    }
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> lock(files.mutex);
        // Told on standard error as the start-up found it.
        for (const std::string& told : files.start_notices) {
            if (!report.notice.empty()) report.notice += " ";
            report.notice += told;
        }
        const bool tell = report.rebased > 0 || report.missing > 0 || !report.notice.empty();
        files.report = std::move(report);
        files.reported.store(true);
        if (tell) wake = files.on_report;
    }
    if (wake) wake();
}

}  // namespace

void tell_at_start(CoreState& core, const std::string& text) {
    std::function<void()> wake;
    {
        LibraryFiles& files = core.files;
        std::lock_guard<std::mutex> lock(files.mutex);
        auto& told = files.start_notices;
        if (std::find(told.begin(), told.end(), text) != told.end()) return;
        told.push_back(text);
        // Kept already: the report takes it, as keep_report would have.
        if (files.reported.load() && files.report) {
            if (!files.report->notice.empty()) files.report->notice += " ";
            files.report->notice += text;
            files.told_after_report.fetch_add(1);
            wake = files.on_report;
        }
    }
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    if (wake) wake();
}

int told_after_report(CoreState& core) { return core.files.told_after_report.load(); }

void tell_work_left_unjudged(CoreState& core) {
    tell_at_start(core,
                  "A change may still be under way in another program on this library, and was left as it is: the "
                  "library's disk refuses this program's locks, so it cannot tell whether that program still runs. "
                  "Nimbrel puts it right at a start where the disk grants its locks.");
}

LibraryFilesReport settle_library_files(CoreState& core) {
    const std::string library = resolve_path("", core.paths.library_dir);
    // The paths inside the folder are exactly those from "<folder>/" up to
    // "<folder>0", '0' being the character after '/'.
    const std::string inside_from = library + "/";
    const std::string inside_to = library + "0";

    LibraryFilesReport report;
    // The first two sounds without a file are named; the rest are counted.
    std::vector<std::string> named;
    auto count_missing = [&](const std::string& path, const std::string& name) {
        if (is_regular_file(path)) return;
        ++report.missing;
        if (named.size() < 2) named.push_back(name);
    };
    // Asked once, before the first write: whether the library may be written.
    std::optional<bool> writable;
    auto apply = [&](std::vector<RowMove>& moves) {
        if (moves.empty()) return;
        if (!writable) writable = !refuse_library_write(core).has_value();
        if (*writable) {
            if (auto done = move_rows(core, moves); !done) {
                std::fprintf(stderr, "The sounds could not be brought to the library folder %s: %s\n",
                             library.c_str(), done.error().c_str());
                writable = false;
            }
        }
        // A row left as it was plays from where it says, when it can.
        for (const RowMove& m : moves) {
            if (m.moved) ++report.rebased;
            count_missing(m.moved ? m.to : m.from, m.name);
        }
    };

    struct Range {
        const char* sql;
        const std::string& bound;
        std::string start;  // the rows after ("", lowest id) come first
    };
    const Range ranges[] = {{kRowsBelow, inside_from, std::string()}, {kRowsAbove, inside_to, inside_to}};
    RowSource source(core);
    for (const Range& range : ranges) {
        std::string after_path = range.start;
        std::int64_t after_id = std::numeric_limits<std::int64_t>::min();
        for (;;) {
            auto rows = source.next(range.sql, range.bound, after_path, after_id);
            if (!rows) {
                std::fprintf(stderr, "The sounds' files could not be looked for: %s\n", rows.error().c_str());
                break;
            }
            if (rows->empty()) break;
            std::vector<RowMove> moves;
            for (const OutsideRow& row : *rows) {
                if (auto place = current_place(row.path, library)) {
                    moves.push_back({row.id, row.path, std::move(*place), row.name, false});
                } else {
                    count_missing(row.path, row.name);
                }
            }
            after_path = rows->back().path;
            after_id = rows->back().id;
            apply(moves);
        }
    }
    if (report.missing > 0) report.notice = missing_files_notice(report.missing, named);
    return report;
}

void start_library_files_check(std::shared_ptr<CoreState> core, std::function<void()> done) {
    if (!core || core->files.started.exchange(true)) {
        if (done) done();
        return;
    }
    auto run = [core, done]() mutable {
        platform::lower_this_thread_priority();
        keep_report(*core, settle_library_files(*core));
        // Whoever waits for the end may then close the library.
        core.reset();
        if (done) done();
    };
    try {
        std::thread(std::move(run)).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "The sounds' files could not be looked for: %s\n", e.what());
        if (done) done();
    }
}

std::optional<LibraryFilesReport> library_files_report(CoreState& core) {
    // Asked every frame: nothing to lock until the look has ended.
    if (!core.files.reported.load()) return std::nullopt;
    std::lock_guard<std::mutex> lock(core.files.mutex);
    return core.files.report;
}

void on_library_files_report(CoreState& core, std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(core.files.mutex);
    core.files.on_report = std::move(wake);
}

}  // namespace nb
