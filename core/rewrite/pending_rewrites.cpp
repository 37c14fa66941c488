#include "core/rewrite/pending_rewrites.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/os_error.h"
#include "base/work_lock.h"
#include "core/safety.h"
#include "core/sound_file_lock.h"

namespace nb::rewrite {

namespace {

struct Note {
    std::int64_t id = 0;
    SoundRowRead row;
    std::string path;
    std::string kept;
};

Result<std::vector<Note>> read_notes(Database& db) {
    auto stmt = db.prepare("SELECT id, sound_id, sound_created_at, library, filepath, kept FROM pending_rewrites");
    if (!stmt) return std::move(stmt).take_error();
    std::vector<Note> notes;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::move(row).take_error();
        if (!*row) return notes;
        Note note;
        note.id = stmt->column_int64(0);
        note.row.id = stmt->column_int64(1);
        note.row.created_at = column_value(*stmt, 2);
        if (!stmt->column_is_null(3)) note.row.library = stmt->column_text(3);
        note.path = stmt->column_text(4);
        note.row.filepath = note.path;
        note.kept = stmt->column_text(5);
        notes.push_back(std::move(note));
    }
}

// Whether the kept name is one a rewrite gives, beside the sound's file in
// the library's folder: a note naming anything else (a library file
// brought from elsewhere, or made by hand) moves nothing.
bool kept_beside(const Note& note, const std::string& library_dir) {
    return path_is_within(library_dir, note.path) && folder_of(note.kept) == folder_of(note.path) &&
           is_work_file_name(path_basename(note.kept));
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

Result<std::int64_t> note_pending_rewrite(Database& db, const SoundRowRead& row, const std::string& path,
                                          const std::string& kept) {
    auto stmt = db.prepare(
        "INSERT INTO pending_rewrites (sound_id, sound_created_at, library, filepath, kept) VALUES (?, ?, ?, ?, ?)");
    if (!stmt) return std::move(stmt).take_error();
    const DbValue library = row.library ? DbValue(*row.library) : DbValue(DbNull{});
    if (auto st = stmt->bind_all({row.id, row.created_at, library, path, kept}); !st) return std::move(st).take_error();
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
    if (::link(path.c_str(), kept.c_str()) == 0) return {};
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK && errno != EXDEV) {
        return os_error(errno);
    }
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return os_error(errno);
    // The kept name is a new work file's, which no one else gives.
    if (::rename(path.c_str(), kept.c_str()) != 0) return os_error(errno);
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
    for (const Note& note : *notes) {
        if (kept_beside(note, library_dir) && name_stands(note.kept)) {
            auto standing = row_standing(db, note.row);
            if (!standing) continue;  // unsure: everything stays for the next time
            // A row gone takes nothing back: the kept file is a leftover once
            // its note goes.
            if (*standing == RowStanding::Same && !put_back_old_file(note.kept, note.path)) continue;
        }
        // Gone only once nothing is left to put back; a note that cannot go
        // (a busy library) names nothing then, and goes next time.
        (void)forget_pending_rewrite(db, note.id);
    }
}

void settle_pending_rewrites(CoreState& core, bool wait) {
    {
        std::lock_guard<std::mutex> lock(core.db_mutex);
        if (!any_note(core.db)) return;
    }
    SoundFileLock file_lock(core.paths.library_dir,
                            wait ? SoundFileLock::Mode::Exclusive : SoundFileLock::Mode::ExclusiveIfFree);
    if (!file_lock.held()) return;
    std::lock_guard<std::mutex> lock(core.db_mutex);
    settle_pending_rewrites(core.db, core.paths.library_dir);
}

bool kept_by_pending_rewrite(Database& db, const std::string& path) {
    auto notes = read_notes(db);
    if (!notes) return true;
    // By the file too: a note writes the folder as the row does, which may
    // be another way to the library's folder than the one looked through.
    struct stat found {};
    const bool stands = ::stat(path.c_str(), &found) == 0;
    for (const Note& note : *notes) {
        if (note.kept == path) return true;
        struct stat kept {};
        if (stands && ::stat(note.kept.c_str(), &kept) == 0 && kept.st_dev == found.st_dev &&
            kept.st_ino == found.st_ino) {
            return true;
        }
    }
    return false;
}

}  // namespace nb::rewrite
