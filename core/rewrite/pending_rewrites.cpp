#include "core/rewrite/pending_rewrites.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/new_files.h"
#include "base/os_error.h"
#include "base/work_lock.h"
#include "core/library_files.h"
#include "core/library_identity.h"
#include "core/safety.h"
#include "core/sound_file_lock.h"

namespace nb::rewrite {

namespace {

struct Note {
    std::int64_t id = 0;
    SoundRowRead row;
    std::string filepath;  // the sound's file, as the row wrote it then
    std::string kept;      // as written then
    std::optional<std::string> place;
    std::optional<std::string> work_file;
    std::optional<FileIdentity> placed;
};

constexpr const char* kReadNotes =
    "SELECT id, sound_id, sound_created_at, library, filepath, kept, place, work_file, placed_size, "
    "placed_mtime_ns, placed_inode, placed_device FROM pending_rewrites";

std::optional<std::string> text_or_none(const Statement& stmt, int i) {
    if (stmt.column_is_null(i)) return std::nullopt;
    return stmt.column_text(i);
}

// Every note, or the one of id `only`.
Result<std::vector<Note>> read_notes(Database& db, std::optional<std::int64_t> only = std::nullopt) {
    auto stmt = db.prepare(only ? std::string(kReadNotes) + " WHERE id = ?" : std::string(kReadNotes));
    if (!stmt) return std::move(stmt).take_error();
    if (only) {
        if (auto st = stmt->bind_all({*only}); !st) return std::move(st).take_error();
    }
    std::vector<Note> notes;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::move(row).take_error();
        if (!*row) return notes;
        Note note;
        note.id = stmt->column_int64(0);
        note.row.id = stmt->column_int64(1);
        note.row.created_at = column_value(*stmt, 2);
        note.row.library = text_or_none(*stmt, 3);
        note.filepath = stmt->column_text(4);
        note.row.filepath = note.filepath;
        note.kept = stmt->column_text(5);
        note.place = text_or_none(*stmt, 6);
        note.work_file = text_or_none(*stmt, 7);
        note.placed = identity_from_columns(*stmt, 8);
        notes.push_back(std::move(note));
    }
}

// A note's files in the library folder as it is found now.
struct NoteFiles {
    std::string path;
    std::string place;
    std::string kept;
    std::optional<std::string> work_file;
};

// Where the note's files are now: the kept name is a work file's, beside
// the sound's file at the note's place. A note of an earlier version wrote
// absolute paths: its place is that of its sound's path below the folder it
// names, as the rows are brought over (library_files.h), and its kept file
// was made beside the sound's. None for a note naming anything else (made by
// hand, or brought from elsewhere), which moves nothing.
std::optional<NoteFiles> files_of(const Note& note, const std::string& library_dir) {
    const std::string kept_name = path_basename(note.kept);
    if (!is_work_file_name(kept_name)) return std::nullopt;
    std::optional<std::string> place = note.place;
    if (!place) {
        if (folder_of(note.kept) != folder_of(note.filepath)) return std::nullopt;
        place = place_in_library(note.filepath, library_dir);
        if (!place) return std::nullopt;
    }
    auto path = safe_join(library_dir, *place);
    if (!path) return std::nullopt;
    NoteFiles files;
    files.path = std::move(path).value();
    files.place = std::move(*place);
    files.kept = join_dir(folder_of(files.path), kept_name);
    if (note.work_file && is_work_file_name(*note.work_file)) {
        files.work_file = join_dir(folder_of(files.path), *note.work_file);
    }
    return files;
}

bool name_stands(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

bool any_note(Database& db) {
    auto stmt = db.prepare("SELECT EXISTS (SELECT 1 FROM pending_rewrites)");
    if (!stmt) return false;
    auto row = stmt->step();
    return row && *row && stmt->column_int64(0) != 0;
}

namespace {

// What became of the row the note read: the same row (its id and time of
// making) of the same library, its file at the note's place however the row
// now writes the folder (brought to a moved one, or written through a link).
Result<RowStanding> standing_of(Database& db, const Note& note, const std::string& place,
                                const std::string& library_dir) {
    auto same_library = library_in_place_is(db, note.row.library);
    if (!same_library) return std::move(same_library).take_error();
    if (!*same_library) return RowStanding::OtherLibrary;
    auto stmt = db.prepare("SELECT filepath FROM sounds WHERE id = ? AND created_at IS ?");
    if (!stmt) return std::move(stmt).take_error();
    if (auto st = stmt->bind_all({note.row.id, note.row.created_at}); !st) return std::move(st).take_error();
    auto found = stmt->step();
    if (!found) return std::move(found).take_error();
    if (!*found || stmt->column_is_null(0)) return RowStanding::Gone;
    auto now = place_in_library(stmt->column_text(0), library_dir);
    return now && *now == place ? RowStanding::Same : RowStanding::Gone;
}

// Settles one note; false where it stays (unsure, or its old file could not
// be put back). The caller holds what makes it the only one to act on the
// note's kept file: the sound file lock alone, or the knowledge that its
// writer has ended and a write transaction.
bool settle_note(CoreState& core, const Note& note) {
    Database& db = core.db;
    const std::string& library_dir = core.paths.library_dir;
    auto files = files_of(note, library_dir);
    if (files && name_stands(files->kept)) {
        auto standing = standing_of(db, note, files->place, library_dir);
        if (!standing) return false;  // unsure: everything stays for the next time
        // A row gone takes nothing back: the kept file is a leftover once
        // its note goes.
        if (*standing == RowStanding::Same) {
            auto back = put_back_old_file(files->kept, files->path, note.placed);
            if (!back) return false;
            // Told before the note goes. A program killed before the kept
            // name went finds the old file under both names at its start,
            // keeps the name beside and tells it again; one killed after
            // that, before the note went, leaves the old file beside the
            // take, where it stays, and the note then goes untold.
            if (back->beside) tell_kept_beside(core, files->path, *back->beside);
        }
    }
    // Gone only once nothing is left to put back; a note that cannot go
    // (a busy library) names nothing then, and goes next time.
    return static_cast<bool>(forget_pending_rewrite(db, note.id));
}

// Refused: the file system refused the lock that would tell.
enum class Writer { Live, Ended, Unknown, Refused };

// Whether the rewrite that wrote the note still runs: it holds its new
// file locked, at the work file's name until the rename and at the sound's
// after it, for as long as it lives (a process killed lets go of its locks).
// Looked at in that order, so that a rename between the two looks is seen
// at the second. A lock asked for here is shared and let go at once: it only
// tells; and the file is opened as every read of a sound's file is, never
// waiting on what the name may have come to stand for.
Writer writer_of(const NoteFiles& files) {
    if (!files.work_file) return Writer::Unknown;
    for (const std::string* name : {&*files.work_file, &files.path}) {
        OpenedFile opened = open_for_reading(*name, OpenRules{.refuse_link = true});
        if (!opened.ok()) {
            if (opened.refusal.empty() && opened.error == ENOENT) continue;
            return Writer::Unknown;
        }
        const int refused = lock_with_lock_call(opened.fd.get(), LOCK_SH | LOCK_NB);
        if (refused == EWOULDBLOCK) return Writer::Live;
        return refused == 0 ? Writer::Ended : Writer::Refused;
    }
    // Neither name stands: the sound's file is gone, and nobody writes it.
    return Writer::Ended;
}

// The notes whose writers have ended, each settled in a write transaction
// that reads it anew: one that a holder of the sound file lock, or another
// start, settled meanwhile is gone by then.
void settle_ended_writers(CoreState& core) {
    std::vector<Note> notes;
    {
        std::lock_guard<std::mutex> lock(core.db_mutex);
        auto read = read_notes(core.db);
        if (!read) return;
        notes = std::move(read).value();
    }
    for (const Note& note : notes) {
        auto files = files_of(note, core.paths.library_dir);
        if (!files) continue;
        const Writer writer = writer_of(*files);
        if (writer == Writer::Refused) tell_work_left_unjudged(core);
        if (writer != Writer::Ended) continue;
        std::lock_guard<std::mutex> lock(core.db_mutex);
        WriteTransaction settling(core.db);
        if (!settling.begin()) return;  // a library busy or read-only: the next settling
        auto again = read_notes(core.db, note.id);
        if (!again || again->empty()) continue;
        if (settle_note(core, again->front())) (void)settling.commit();
    }
}

}  // namespace

Result<std::int64_t> note_pending_rewrite(Database& db, const SoundRowRead& row, const PendingRewrite& rewrite) {
    auto stmt = db.prepare(
        "INSERT INTO pending_rewrites (sound_id, sound_created_at, library, filepath, kept, place, work_file, "
        "placed_size, placed_mtime_ns, placed_inode, placed_device) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!stmt) return std::move(stmt).take_error();
    const DbValue library = row.library ? DbValue(*row.library) : DbValue(DbNull{});
    auto text_or_null = [](const std::optional<std::string>& text) {
        return text ? DbValue(*text) : DbValue(DbNull{});
    };
    std::vector<DbValue> values{row.id, row.created_at, library, rewrite.path, rewrite.kept,
                                text_or_null(rewrite.place), text_or_null(rewrite.work_file)};
    if (rewrite.placed) {
        for (DbValue& v : identity_columns(*rewrite.placed)) values.push_back(std::move(v));
    } else {
        values.insert(values.end(), 4, DbValue(DbNull{}));
    }
    if (auto st = stmt->bind_all(values); !st) return std::move(st).take_error();
    if (auto st = stmt->run(); !st) return std::move(st).take_error();
    return db.last_insert_rowid();
}

Status forget_pending_rewrite(Database& db, std::int64_t note) {
    auto stmt = db.prepare("DELETE FROM pending_rewrites WHERE id = ?");
    if (!stmt) return std::move(stmt).take_error();
    if (auto st = stmt->bind_all({note}); !st) return st;
    return stmt->run();
}

Status keep_old_file(const std::string& path, const std::string& kept) {
    if (const int e = place_without_replacing(path, kept, Naming::second_name); e != 0) return os_error(e);
    return {};
}

namespace {

bool exchange_names(const std::string& a, const std::string& b) {
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// A file system that exchanges no names (FAT, exFAT, many network and FUSE
// ones) tells so by these.
bool no_exchange(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// "<stem> (kept by Nimbrel).<ext>" beside `path`, the `n`th from 2 on
// numbered: a name the user finds beside the sound's, which no import and
// no clean-up of work files takes for its own.
std::string beside_name(const std::string& path, int n) {
    const std::string name = path_basename(path);
    std::size_t dot = name.rfind('.');
    if (dot == 0 || dot == std::string::npos) dot = name.size();
    const std::string mark = n < 2 ? " (kept by Nimbrel)" : " (kept by Nimbrel " + std::to_string(n) + ")";
    return join_dir(folder_of(path), name.substr(0, dot) + mark + name.substr(dot));
}

constexpr int kBesideNames = 1000;

// Keeps the old file at `kept` beside the file at `path` under a name of
// beside_name, never over a file that stands there: given it as a second
// name and then let go of `kept`, so that a program killed between the two
// finds it under both, and the next settling takes the name it has
// already rather than another.
Result<std::string> keep_beside(const std::string& kept, const struct stat& at_kept, const std::string& path) {
    for (int n = 1; n <= kBesideNames; ++n) {
        const std::string beside = beside_name(path, n);
        struct stat at {};
        if (::lstat(beside.c_str(), &at) == 0) {
            if (!same_file(at, at_kept)) continue;
        } else if (errno != ENOENT) {
            return err(os_error_text(errno));
        } else if (const int e = place_without_replacing(kept, beside, Naming::second_name); e == EEXIST) {
            continue;
        } else if (e != 0) {
            return err(os_error_text(e));
        }
        sync_folder(folder_of(path));
        // Moved where the file system gives no second names: `kept` is gone.
        struct stat still {};
        if (::lstat(kept.c_str(), &still) == 0 && same_file(still, at_kept) && ::unlink(kept.c_str()) != 0) {
            return err(os_error_text(errno));
        }
        sync_folder(folder_of(path));
        return beside;
    }
    return err("No free name to keep " + kept + " beside " + path);
}

}  // namespace

Result<PutBack> put_back_old_file(const std::string& kept, const std::string& path,
                                  const std::optional<FileIdentity>& placed) {
    struct stat at_kept {};
    if (::lstat(kept.c_str(), &at_kept) != 0) {
        if (errno == ENOENT) return PutBack{};
        return err(os_error_text(errno));
    }
    // Only a file goes back: whatever else was put at the kept name (a
    // folder) stays, and so does the note, until it is put right by hand.
    if (!S_ISREG(at_kept.st_mode)) return err(kept + " is not a regular file");
    // The new file killed after the exchange below, before its second name
    // went: the old file is back at the sound's name already.
    if (placed && same_identity(identity_of(at_kept), *placed)) {
        if (::unlink(kept.c_str()) != 0) return err(os_error_text(errno));
        return PutBack{};
    }
    struct stat at_path {};
    if (::lstat(path.c_str(), &at_path) != 0) {
        if (errno != ENOENT) return err(os_error_text(errno));
        // Nothing at the name: the old file takes it, unless a file came
        // meanwhile, which is then the user's.
        if (const int e = place_without_replacing(kept, path, Naming::moved); e != EEXIST) {
            if (e != 0) return err(os_error_text(e));
            sync_folder(folder_of(path));
            return PutBack{};
        }
        if (::lstat(path.c_str(), &at_path) != 0) return err(os_error_text(errno));
    }
    if (same_file(at_path, at_kept)) {
        // The new file never took the sound's name: the second name goes.
        if (::unlink(kept.c_str()) != 0) return err(os_error_text(errno));
        return PutBack{};
    }
    if (placed && same_identity(identity_of(at_path), *placed)) {
        if (exchange_names(kept, path)) {
            // What came out is the new file, unless a save came between the
            // look and the exchange: that goes back to its name at once.
            const auto out = identity_of_entry(kept);
            if (out && same_identity(*out, *placed)) {
                sync_folder(folder_of(path));
                if (::unlink(kept.c_str()) != 0) return err(os_error_text(errno));
                return PutBack{};
            }
            if (!exchange_names(kept, path)) return err(os_error_text(errno));
        } else if (no_exchange(errno)) {
            // Looked at once more, just before the one rename that replaces it.
            const auto now = identity_of_entry(path);
            if (now && same_identity(*now, *placed)) {
                if (::rename(kept.c_str(), path.c_str()) != 0) return err(os_error_text(errno));
                sync_folder(folder_of(path));
                return PutBack{};
            }
        } else if (errno != ENOENT) {
            return err(os_error_text(errno));
        } else {
            // The name was emptied meanwhile: settled as an empty name.
            return put_back_old_file(kept, path, placed);
        }
    }
    auto beside = keep_beside(kept, at_kept, path);
    if (!beside) return std::move(beside).take_error();
    return PutBack{std::move(beside).value()};
}

std::string kept_beside_text(const std::string& path, const std::string& beside) {
    return "A change of " + path + " that was cut short found another file at its name (saved there since), "
           "and left that file as it is: the sound's earlier file is kept beside it as " + beside + ".";
}

void tell_kept_beside(CoreState& core, const std::string& path, const std::string& beside) {
    tell_at_start(core, kept_beside_text(path, beside));
}

void settle_pending_rewrites_held(CoreState& core) {
    auto notes = read_notes(core.db);
    if (!notes) return;
    for (const Note& note : *notes) (void)settle_note(core, note);
}

void settle_pending_rewrites(CoreState& core, bool wait) {
    {
        std::lock_guard<std::mutex> lock(core.db_mutex);
        if (!any_note(core.db)) return;
    }
    SoundFileLock file_lock(core.paths.library_dir,
                            wait ? SoundFileLock::Mode::Exclusive : SoundFileLock::Mode::ExclusiveIfFree);
    if (!file_lock.held()) {
        if (!wait) settle_ended_writers(core);
        return;
    }
    std::lock_guard<std::mutex> lock(core.db_mutex);
    settle_pending_rewrites_held(core);
}

bool kept_by_pending_rewrite(Database& db, const std::string& path) {
    auto notes = read_notes(db);
    if (!notes) return true;
    const std::string name = path_basename(path);
    for (const Note& note : *notes) {
        if (path_basename(note.kept) == name) return true;
    }
    return false;
}

}  // namespace nb::rewrite
