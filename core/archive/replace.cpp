#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "base/fd.h"
#include "base/files.h"
#include "base/new_files.h"
#include "base/os_error.h"
#include "base/work_lock.h"
#include "core/archive/merge.h"
#include "core/archive/replace_files.h"
#include "core/file_identity.h"
#include "core/library.h"
#include "core/library_health.h"
#include "core/library_identity.h"
#include "core/library_store.h"
#include "core/rewrite/pending_rewrites.h"
#include "core/safety.h"
#include "core/sound_file_lock.h"

namespace nb {

namespace {

namespace fs = std::filesystem;

std::atomic<ReplaceStageHook> g_replace_stage_hook{nullptr};

void replace_stage(const char* name) {
    if (ReplaceStageHook hook = g_replace_stage_hook.load()) hook(name);
}

bool entry_exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void remove_quietly(const std::string& path) { ::unlink(path.c_str()); }

void remove_companions(const std::string& db_path) {
    remove_quietly(db_path + "-wal");
    remove_quietly(db_path + "-shm");
}

// Switches off what a crafted database could use against its reader: direct
// writes to the schema and, while it is only being checked, SQL functions and
// virtual tables called from its triggers and views. The library's own
// triggers feed the full-text table, so the live connection keeps a trusted
// schema (the new file is built by the library's own schema, see build_candidate).
Status set_defensive(Database& db) {
    if (sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK) {
        return err(db.error_text());
    }
    return {};
}

Status harden(Database& db) {
    if (auto s = set_defensive(db); !s) return s;
    return db.exec("PRAGMA trusted_schema = OFF");
}

// The columns a library's sounds table has had from the start; the one added
// later ("last_played_at") is brought in by the migration.
constexpr const char* kLibraryColumns[] = {
    "id",          "name",     "filename",      "filepath",    "category",      "subcategory",
    "tags",        "description", "duration",   "file_size",   "waveform_data", "youtube_url",
    "youtube_title", "youtube_channel", "times_played", "is_favorite", "created_at", "updated_at"};

// Opens the candidate file on its own and checks it before anything creates
// tables in it: a file that is no database, a damaged one, or another
// program's database is refused.
Status check_candidate(const std::string& path) {
    auto db = Database::open(path);
    if (!db) return std::move(db).take_error();
    if (auto s = harden(*db); !s) return s;

    auto check = db->prepare("PRAGMA quick_check");
    if (!check) return std::move(check).take_error();
    std::string first;
    for (;;) {
        auto row = check->step();
        if (!row) return std::move(row).take_error();
        if (!*row) break;
        if (first.empty()) first = check->column_text(0);
    }
    if (first != "ok") {
        // SQLite's report starts with a banner line; the first finding says enough.
        constexpr std::string_view kBanner = "*** in database main ***\n";
        if (first.rfind(kBanner, 0) == 0) first.erase(0, kBanner.size());
        if (auto nl = first.find('\n'); nl != std::string::npos) first.erase(nl);
        return err("The archive's database is damaged: " + first);
    }
    check = Statement();

    // A newer version's library may hold what this version would drop
    // without a word; an unmarked one is an earlier version's export.
    auto mark = read_library_mark(*db);
    if (!mark) return std::move(mark).take_error();
    if (mark->kind == LibraryFileKind::Newer) return err(*library_refusal(*mark, "The archive's database"));

    // Only tables are taken: a view (or anything else) named like one of the
    // library's tables is no library.
    auto kinds = db->prepare(
        "SELECT name FROM sqlite_master WHERE name IN ('sounds', 'collections', 'collection_sounds') "
        "AND type <> 'table'");
    if (!kinds) return std::move(kinds).take_error();
    auto not_table = kinds->step();
    if (!not_table) return std::move(not_table).take_error();
    if (*not_table) return err("The archive's database is not a Nimbrel library");
    kinds = Statement();

    auto info = db->prepare("PRAGMA table_info(sounds)");
    if (!info) return std::move(info).take_error();
    std::set<std::string> columns;
    for (;;) {
        auto row = info->step();
        if (!row) return std::move(row).take_error();
        if (!*row) break;
        columns.insert(info->column_text(1));
    }
    for (const char* c : kLibraryColumns) {
        if (!columns.count(c)) return err("The archive's database is not a Nimbrel library");
    }
    return {};
}

std::optional<std::string> table_columns(Database& db, const std::string& schema, const std::string& table,
                                         const std::vector<std::string>& wanted) {
    auto info = db.prepare("PRAGMA " + schema + ".table_info(" + table + ")");
    if (!info) return std::nullopt;
    std::set<std::string> present;
    for (;;) {
        auto row = info->step();
        if (!row || !*row) break;
        present.insert(info->column_text(1));
    }
    if (present.empty()) return std::nullopt;
    std::string list;
    for (const std::string& c : wanted) {
        if (!present.count(c)) continue;
        if (!list.empty()) list += ", ";
        list += c;
    }
    return list;
}

// Ids past this are beyond any library's own use; an archive that has handed
// them out would leave the library unable to add a sound.
constexpr std::int64_t kMaxArchiveId = std::int64_t{1} << 53;

// The tables a replacement takes, parents first, with the columns it takes.
std::vector<std::pair<std::string, std::vector<std::string>>> library_tables() {
    std::vector<std::string> sounds(std::begin(kLibraryColumns), std::end(kLibraryColumns));
    sounds.push_back("last_played_at");
    return {
        {"sounds", std::move(sounds)},
        {"collections", {"id", "name", "description", "color", "created_at"}},
        {"collection_sounds", {"collection_id", "sound_id", "added_at"}},
    };
}

// The new library's rows, made by the library's own schema and filled with
// the archive's rows. Nothing of the archive's schema (constraints, views,
// triggers, indexes) comes along; rows that do not fit it refuse the whole
// archive. Gives the files to bring, with each row's path already set to its
// place in this library folder.
Result<std::vector<IncomingFile>> build_candidate(CoreState& core, const std::string& archive,
                                                  const std::string& path,
                                                  const std::optional<std::string>& sound_folder) {
    auto made = open_library_db(path);
    if (!made) return std::move(made).take_error();
    Database& db = *made;
    if (auto s = set_defensive(db); !s) return std::move(s).take_error();
    {
        auto attach = db.prepare("ATTACH DATABASE ? AS archive");
        if (!attach) return std::move(attach).take_error();
        if (auto s = attach->bind(1, archive); !s) return std::move(s).take_error();
        if (auto s = attach->run(); !s) return std::move(s).take_error();
    }
    if (auto s = db.exec("BEGIN"); !s) return std::move(s).take_error();
    auto fail = [&](Error failure) -> Error {
        (void)db.exec("ROLLBACK");
        return failure;
    };

    const auto tables = library_tables();
    for (const auto& [table, wanted] : tables) {
        auto columns = table_columns(db, "archive", table, wanted);
        if (!columns) continue;  // a table the archive does not have stays empty
        const std::string sql = "INSERT INTO main." + table + " (" + *columns + ") SELECT " + *columns +
                                " FROM archive." + table + " ORDER BY rowid";
        if (auto s = db.exec(sql); !s) {
            Error failure = std::move(s).take_error();
            // Refused by the library's schema, not by a disk (a full
            // temporary folder comes told in words, with its status).
            if (failure.errnum == 0 && failure.status == 0) {
                failure.message = "The archive's rows do not fit the library: " + failure.message;
            }
            return fail(std::move(failure));
        }
    }
    // Ids the archive's library had handed out stay used.
    if (auto seq = db.prepare("SELECT name, seq FROM archive.sqlite_sequence")) {
        std::vector<std::pair<std::string, std::int64_t>> seqs;
        for (;;) {
            auto row = seq->step();
            if (!row || !*row) break;
            seqs.emplace_back(seq->column_text(0), seq->column_int64(1));
        }
        seq = Statement();
        for (const auto& [name, value] : seqs) {
            auto up = db.prepare("UPDATE main.sqlite_sequence SET seq = MAX(seq, ?) WHERE name = ?");
            if (up && up->bind(1, value) && up->bind(2, name)) (void)up->run();
        }
    }
    {
        auto top = db.prepare("SELECT COALESCE(MAX(seq), 0) FROM main.sqlite_sequence");
        if (!top) return fail(std::move(top).take_error());
        auto row = top->step();
        if (!row) return fail(std::move(row).take_error());
        if (*row && top->column_int64(0) > kMaxArchiveId) {
            return fail(err("The archive's database has used up its ids: no sound could be added to it"));
        }
    }

    auto incoming = place_rows(core, db, sound_folder);
    if (!incoming) {
        (void)db.exec("ROLLBACK");
        return std::move(incoming).take_error();
    }
    if (auto s = db.exec("COMMIT"); !s) return fail(std::move(s).take_error());
    if (auto s = db.exec("DETACH DATABASE archive"); !s) return std::move(s).take_error();
    if (auto s = db.exec("PRAGMA wal_checkpoint(TRUNCATE)"); !s) return std::move(s).take_error();
    return incoming;
}

// One replacement of a library at a time, in this process and in every
// other one on the library: the lock file beside the database is held for
// the whole of a replacement. Leftovers of killed replacements are settled
// only under it too, so no settling ever removes a file a running
// replacement has just placed.
std::mutex g_replace_mutex;

std::string replace_lock_path(const AppPaths& paths) { return paths.db_path + ".replace.lock"; }

// Each replacement works in a folder of its own beside the database,
// "nimbrel.db.replacing-XXXXXX", locked while it runs: the archive's copy,
// the new rows and the list of library files that may have lost their row
// by its end (the files it brings, then the old library's).
std::string run_prefix(const AppPaths& paths) { return path_basename(paths.db_path) + ".replacing-"; }
constexpr const char* kJournalName = "journal";
constexpr const char* kArchiveName = "archive.db";
constexpr const char* kIncomingName = "incoming.db";

// Earlier versions' lists, "nimbrel.db.replace-<pid>", locked the same way,
// and their work files under fixed names beside the database.
std::string legacy_journal_prefix(const AppPaths& paths) { return path_basename(paths.db_path) + ".replace-"; }

Status append_to_journal(int fd, const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& p : paths) {
        text += p;
        text += '\0';
    }
    if (int e = write_all(fd, text); e != 0) return os_error(e);
    if (::fsync(fd) != 0) return os_error(errno);
    return {};
}

// Whether the entry at `path` is the very file `looked_at` was, unchanged.
bool still_at(const std::string& path, const FileIdentity& looked_at) {
    const auto now = identity_of_entry(path);
    return now && same_identity(*now, looked_at);
}

struct ReplacedFileId {
    dev_t dev;
    ino_t ino;
    bool operator<(const ReplacedFileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

// Removes the journal's files that lie in the library folder and that no row
// names (by the file itself, whatever way a row writes its path), then the
// journal. Whether the replacement committed or not, what stays is what the
// library's rows use. When the rows cannot be read the journal stays for the
// next start (false).
bool settle_journal(CoreState& core, const std::string& journal) {
    auto text = read_whole_file(journal);
    if (!text) {
        remove_quietly(journal);
        return true;
    }
    // A rewrite's rename between the look at the rows' files and the removal
    // would make a file a row uses look unused.
    SoundFileLock file_lock(core.paths.library_dir, SoundFileLock::Mode::Exclusive);
    if (!file_lock.held()) return false;
    std::set<ReplacedFileId> used;
    {
        std::lock_guard<std::mutex> lock(core.db_mutex);
        auto stmt = core.db.prepare("SELECT filepath FROM sounds WHERE filepath IS NOT NULL");
        if (!stmt) return false;
        for (;;) {
            auto row = stmt->step();
            if (!row) return false;
            if (!*row) break;
            struct stat st {};
            if (::stat(stmt->column_text(0).c_str(), &st) == 0) used.insert({st.st_dev, st.st_ino});
        }
    }
    std::size_t start = 0;
    while (start < text->size()) {
        std::size_t end = text->find('\0', start);
        if (end == std::string::npos) end = text->size();
        const std::string path = text->substr(start, end - start);
        start = end + 1;
        if (path.empty() || !path_is_within(core.paths.library_dir, path)) continue;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (!used.count({st.st_dev, st.st_ino})) ::unlink(path.c_str());
    }
    remove_quietly(journal);
    return true;
}

// Removes a replacement's folder whose lock is held by the caller: the
// lock file goes last, so nobody takes the folder for a leftover meanwhile.
void remove_run_folder(const std::string& folder) {
    auto names = sorted_folder_names(folder);
    if (names) {
        for (const std::string& name : *names) {
            if (name != kWorkLockName) remove_quietly(join_dir(folder, name));
        }
    }
    remove_quietly(join_dir(folder, std::string(kWorkLockName)));
    ::rmdir(folder.c_str());
}

// What killed replacements left, settled; the caller holds the library's
// replacement lock. A folder or list still locked belongs to a replacement
// of an earlier version still running: the fixed names of that version stay
// then.
void settle_left_runs(CoreState& core) {
    auto names = sorted_folder_names(core.paths.data_dir);
    if (!names) return;
    const std::string prefix = run_prefix(core.paths);
    const std::string legacy = legacy_journal_prefix(core.paths);
    bool legacy_running = false;
    for (const std::string& name : *names) {
        const std::string path = join_dir(core.paths.data_dir, name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (name.compare(0, prefix.size(), prefix) == 0 && S_ISDIR(st.st_mode)) {
            // Its lock, not the process id it was made by, tells whether it
            // runs: a new process may have the id of a killed one.
            auto claim = claim_work_folder(path);
            if (claim && settle_journal(core, join_dir(path, kJournalName))) remove_run_folder(path);
        } else if (name.compare(0, legacy.size(), legacy) == 0 && S_ISREG(st.st_mode)) {
            auto claim = claim_work_file(path);
            if (!claim) legacy_running = true;
            else settle_journal(core, path);
        }
    }
    if (legacy_running) return;
    for (const char* kind : {".incoming", ".previous", ".archive"}) {
        for (const char* companion : {"", "-journal", "-wal", "-shm"}) {
            remove_quietly(core.paths.db_path + kind + companion);
        }
    }
}

// Puts the new rows in place of the old ones in the live database, in one
// transaction: every connection, of this process or another, sees the old
// library or the new one. The old rows' files are added to the journal
// before the commit. A rewrite of a sound (a trim, a normalisation) checks
// its row, renames its file and updates the row under the sound file lock,
// so the swap waits for one in that stretch and none straddles it, and one
// that died there is put right first; a file kept or copied for a new row
// must still be the one compared with the archive's or made, and its row
// records it (file_identity.h). The names the archive's sounds take over
// from the old library's (replace_files.h) change with the rows.
Result<std::int64_t> swap_rows(CoreState& core, const std::string& incoming, int journal_fd,
                               const std::vector<IncomingFile>& files) {
    // Before the database mutex, as every holder of both takes them.
    SoundFileLock file_lock(core.paths.library_dir, SoundFileLock::Mode::Exclusive);
    if (!file_lock.held()) return err(kSoundFilesUnlockedStatus, file_lock.error());
    std::lock_guard<std::mutex> lock(core.db_mutex);
    Database& db = core.db;
    // A full disk of the library's files (its log, its shared memory, the
    // new rows' beside it) is told as the data folder's, as every other step
    // of a replacement tells it; asked at once, before the connection runs
    // anything else.
    auto told = [&](Error failure) {
        if (db.write_block() != WriteBlock::Full) return failure;
        return file_change_refusal(os_error(ENOSPC), core.paths.data_dir);
    };
    rewrite::settle_pending_rewrites_held(core);
    for (const IncomingFile& f : files) {
        if (f.kept && !still_at(f.target, *f.kept)) return err(409, kKeptFileChangedText);
        if (f.copied && !still_at(f.copy_path(), *f.copied)) return err(409, kKeptFileChangedText);
    }
    {
        auto attach = db.prepare("ATTACH DATABASE ? AS incoming");
        if (!attach) return told(std::move(attach).take_error());
        if (auto s = attach->bind(1, incoming); !s) return std::move(s).take_error();
        if (auto s = attach->run(); !s) return told(std::move(s).take_error());
    }
    auto detach = [&] { (void)db.exec("DETACH DATABASE incoming"); };
    auto taken = note_names_taken(db, core.paths.data_dir, core.paths.library_dir, files);
    if (!taken) {
        detach();
        return std::move(taken).take_error();
    }
    // A library busy in another program, or one that cannot be written, is
    // told as such; asked before the connection runs anything else.
    if (auto s = db.exec("BEGIN IMMEDIATE"); !s) {
        WriteRefusal refusal = write_refusal(db, s.error(), core.paths.data_dir);
        detach();
        give_names_back(core, *taken);
        return err(refusal.status, std::move(refusal.text));
    }
    auto undo = [&] {
        (void)db.exec("ROLLBACK");
        detach();
        give_names_back(core, *taken);
    };
    auto fail = [&](const std::string& text) -> Error {
        WriteRefusal refusal = write_refusal(db, text, core.paths.data_dir);
        undo();
        return err(refusal.status, std::move(refusal.text));
    };
    std::vector<std::string> old_files;
    {
        auto stmt = db.prepare("SELECT filepath FROM main.sounds WHERE filepath IS NOT NULL");
        if (!stmt) return fail(stmt.error());
        for (;;) {
            auto row = stmt->step();
            if (!row) return fail(row.error());
            if (!*row) break;
            old_files.push_back(stmt->column_text(0));
        }
    }
    if (auto s = append_to_journal(journal_fd, old_files); !s) {
        undo();
        return file_change_refusal(std::move(s).take_error(), core.paths.data_dir);
    }
    const auto tables = library_tables();
    for (const char* table : {"collection_sounds", "collections", "sounds"}) {
        if (auto s = db.exec(std::string("DELETE FROM main.") + table); !s) return fail(s.error());
    }
    for (const auto& [table, wanted] : tables) {
        std::string list;
        for (const std::string& c : wanted) list += (list.empty() ? "" : ", ") + c;
        const std::string sql = "INSERT INTO main." + table + " (" + list + ") SELECT " + list +
                                " FROM incoming." + table + " ORDER BY rowid";
        if (auto s = db.exec(sql); !s) return fail(s.error());
    }
    if (auto s = db.exec("DELETE FROM main.sqlite_sequence"); !s) return fail(s.error());
    if (auto s = db.exec("INSERT INTO main.sqlite_sequence (name, seq) SELECT name, seq FROM incoming.sqlite_sequence");
        !s) {
        return fail(s.error());
    }
    // Each file kept or placed is known by its row from now on, as an
    // imported one is: one saved over in place afterwards is another.
    for (const IncomingFile& f : files) {
        const std::optional<FileIdentity>& placed = f.kept ? f.kept : f.copied;
        if (!placed) continue;
        if (auto s = record_identity_where(db, *placed, "filepath = ?", {f.target}); !s) return fail(s.error());
    }
    // A library put back from its own export has the rows, times and paths
    // of the one it replaces: only its identity tells a program that read
    // the one before that the sounds it shows are gone.
    if (auto s = give_new_library_identity(db); !s) return fail(s.error());
    std::int64_t installed = 0;
    {
        auto count = db.prepare("SELECT COUNT(*) FROM main.sounds");
        if (!count) return fail(count.error());
        auto row = count->step();
        if (!row) return fail(row.error());
        installed = count->column_int64(0);
    }
    if (auto s = take_names(db, *taken); !s) {
        undo();
        return file_change_refusal(std::move(s).take_error(), core.paths.library_dir);
    }
    replace_stage("names-taken");
    if (auto s = db.exec("COMMIT"); !s) return fail(s.error());
    replace_stage("committed");
    drop_taken_files(*taken);
    detach();
    return installed;
}

}  // namespace

std::optional<std::string> archive_relative_path(const std::string& stored, const std::optional<std::string>& folder) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : stored) {
        if (c == '/' || c == '\\') {
            parts.push_back(std::move(part));
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(std::move(part));
    std::optional<std::string> last;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] != "sfx-library") continue;
        std::string rel;
        for (std::size_t j = i + 1; j < parts.size(); ++j) {
            if (parts[j].empty()) continue;
            if (!rel.empty()) rel += '/';
            rel += parts[j];
        }
        if (rel.empty()) continue;
        if (folder && entry_exists(*folder + "/" + rel)) return rel;
        last = std::move(rel);
    }
    return last;
}

void set_replace_stage_hook(ReplaceStageHook hook) { g_replace_stage_hook.store(hook); }

Result<std::int64_t> replace_library_db(CoreState& core, const std::string& db_file,
                                        const std::optional<std::string>& sound_folder) {
    std::lock_guard<std::mutex> one_at_a_time(g_replace_mutex);
    const std::string db_path = core.paths.db_path;
    // What stops the work beside the library's database: a full disk, or a
    // folder this user may not change, in its words.
    auto beside_db = [&](Error failure) { return file_change_refusal(std::move(failure), core.paths.data_dir); };
    {
        std::error_code ec;
        fs::create_directories(core.paths.data_dir, ec);
        if (ec) return beside_db(os_error(ec.value()));
    }
    // Another process's replacement of this library runs to its end first.
    auto library_lock = hold_lock_file(replace_lock_path(core.paths));
    if (!library_lock) {
        Error failure = beside_db(std::move(library_lock).take_error());
        if (failure.status != 0) return failure;
        return err("Could not lock the library for its replacement: " + failure.message);
    }
    settle_left_runs(core);

    // Locked for the whole replacement: a start-up elsewhere then leaves its
    // files alone.
    auto run = create_locked_folder(join_dir(core.paths.data_dir, run_prefix(core.paths) + "XXXXXX"));
    if (!run) {
        release_lock_file(replace_lock_path(core.paths), *library_lock);
        return beside_db(std::move(run).take_error());
    }
    const std::string journal = join_dir(run->path, kJournalName);
    const std::string incoming = join_dir(run->path, kIncomingName);
    const std::string archive_copy = join_dir(run->path, kArchiveName);
    Fd journal_fd(::open(journal.c_str(), kNewFileFlags, 0600));
    if (!journal_fd.valid()) {
        const int e = errno;
        remove_run_folder(run->path);
        release_lock_file(replace_lock_path(core.paths), *library_lock);
        return beside_db(os_error(e));
    }

    // The copy, its checks and the new files go on without the database
    // mutex: the library goes on serving requests until the rows change.
    std::vector<std::string> created;
    auto give_up = [&](Error error) -> Error {
        for (const std::string& path : created) remove_quietly(path);
        journal_fd.reset();
        remove_run_folder(run->path);
        release_lock_file(replace_lock_path(core.paths), *library_lock);
        return error;
    };
    auto give_up_beside_db = [&](Error error) { return give_up(beside_db(std::move(error))); };
    if (auto s = copy_to_new_file(db_file, archive_copy); !s) return give_up_beside_db(std::move(s).take_error());
    if (auto s = check_candidate(archive_copy); !s) return give_up_beside_db(std::move(s).take_error());
    auto files = build_candidate(core, archive_copy, incoming, sound_folder);
    if (!files) return give_up_beside_db(std::move(files).take_error());
    remove_quietly(archive_copy);
    remove_companions(archive_copy);
    replace_stage("checked");

    // Listed before they exist, so a killed run's copies are found again.
    std::vector<std::string> targets;
    for (const IncomingFile& f : *files) {
        if (!f.kept) targets.push_back(f.copy_path());
    }
    if (auto s = append_to_journal(journal_fd.get(), targets); !s) return give_up_beside_db(std::move(s).take_error());
    if (auto s = copy_incoming_files(core, *files, created); !s) return give_up(std::move(s).take_error());
    replace_stage("placed");

    auto installed = swap_rows(core, incoming, journal_fd.get(), *files);
    if (!installed) return give_up(std::move(installed).take_error());
    journal_fd.reset();
    // Unsettled (the rows could not be read), the folder stays for the next
    // start, which finds it unlocked.
    if (settle_journal(core, journal)) remove_run_folder(run->path);
    release_lock_file(replace_lock_path(core.paths), *library_lock);
    return *installed;
}

void remove_replace_leftovers(CoreState& core) {
    // A replacement running in another process settles them itself, under
    // the same lock, before it places a file.
    const std::string lock_path = replace_lock_path(core.paths);
    auto library_lock = claim_lock_file(lock_path);
    if (!library_lock) return;
    settle_left_runs(core);
    release_lock_file(lock_path, *library_lock);
}

}  // namespace nb
