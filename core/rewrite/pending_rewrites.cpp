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
};

constexpr const char* kReadNotes =
    "SELECT id, sound_id, sound_created_at, library, filepath, kept, place, work_file FROM pending_rewrites";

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
bool settle_note(Database& db, const Note& note, const std::string& library_dir) {
    auto files = files_of(note, library_dir);
    if (files && name_stands(files->kept)) {
        auto standing = standing_of(db, note, files->place, library_dir);
        if (!standing) return false;  // unsure: everything stays for the next time
        // A row gone takes nothing back: the kept file is a leftover once
        // its note goes.
        if (*standing == RowStanding::Same && !put_back_old_file(files->kept, files->path)) return false;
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
        if (settle_note(core.db, again->front(), core.paths.library_dir)) (void)settling.commit();
    }
}

}  // namespace

Result<std::int64_t> note_pending_rewrite(Database& db, const SoundRowRead& row, const PendingRewrite& rewrite) {
    auto stmt = db.prepare(
        "INSERT INTO pending_rewrites (sound_id, sound_created_at, library, filepath, kept, place, work_file) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)");
    if (!stmt) return std::move(stmt).take_error();
    const DbValue library = row.library ? DbValue(*row.library) : DbValue(DbNull{});
    auto text_or_null = [](const std::optional<std::string>& text) {
        return text ? DbValue(*text) : DbValue(DbNull{});
    };
    if (auto st = stmt->bind_all({row.id, row.created_at, library, rewrite.path, rewrite.kept,
                                  text_or_null(rewrite.place), text_or_null(rewrite.work_file)});
        !st) {
        return std::move(st).take_error();
    }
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

Status put_back_old_file(const std::string& kept, const std::string& path) {
    struct stat at_kept {}, at_path {};
    if (::lstat(kept.c_str(), &at_kept) != 0) {
        if (errno == ENOENT) return {};
        return err(os_error_text(errno));
    }
    if (::lstat(path.c_str(), &at_path) == 0 && at_path.st_dev == at_kept.st_dev && at_path.st_ino == at_kept.st_ino) {
        // The new file never took the sound's name: the second name goes.
        if (::unlink(kept.c_str()) != 0) return err(os_error_text(errno));
        return {};
    }
    if (::rename(kept.c_str(), path.c_str()) != 0) return err(os_error_text(errno));
    sync_folder(folder_of(path));
    return {};
}

void settle_pending_rewrites(Database& db, const std::string& library_dir) {
    auto notes = read_notes(db);
    if (!notes) return;
    for (const Note& note : *notes) (void)settle_note(db, note, library_dir);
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
    settle_pending_rewrites(core.db, core.paths.library_dir);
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
