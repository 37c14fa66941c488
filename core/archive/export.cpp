#include "core/archive/export.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "base/database_files.h"
#include "base/fd.h"
#include "base/files.h"
#include "base/new_files.h"
#include "base/os_error.h"
#include "base/work_lock.h"
#include "core/archive/merge.h"
#include "core/archive/settled_sound_files.h"
#include "core/archive/work_folder.h"
#include "core/archive/zip.h"
#include "core/converter/output_names.h"
#include "core/db.h"
#include "core/library_health.h"
#include "core/library_store.h"
#include "core/safety.h"
#include "core/sound_file_lock.h"
#include "core/tools.h"

namespace nb {

namespace {

namespace fs = std::filesystem;

Status make_folders(const std::string& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!ec && !fs::is_directory(dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) return os_error(ec.value());
    return {};
}

std::atomic<ExportStageHook> g_export_stage_hook{nullptr};

void export_stage(const char* name) {
    if (ExportStageHook hook = g_export_stage_hook.load()) hook(name);
}

// A failure of the snapshot, written in `folder` (the temporary folder) by
// `db`: a full disk there, or a folder this user may not change, told in
// its words. The library's own connection, which writes the snapshot, tells
// a full disk as the library's, which it is not.
Error snapshot_refusal(const Database& db, Error failure, const std::string& folder) {
    if (db.write_block() == WriteBlock::Full) return file_change_refusal(os_error(ENOSPC), folder);
    if (file_condition(failure.errnum) != FileCondition::Other) return file_change_refusal(std::move(failure), folder);
    if (failure.status != 0) return failure;
    return err("Could not snapshot the database: " + failure.message);
}

// A sound's row in the snapshot may be older than its file: a trim or a
// normalisation between the snapshot and the export's visit to the file
// replaced both the file and the row. Each file is therefore opened under
// the sound file lock together with a look at its rows as they are now, and
// the snapshot's rows take over what those say about the file.
struct TreeWalk {
    CoreState& core;
    ZipWriter& zip;
    Database& snapshot;
    // Where the snapshot and the archive are written.
    std::string snapshot_folder;
    std::string archive_folder;
    // The snapshot's sounds by the place of their file in the NFKD form, as
    // the archive import matches rows with files.
    std::unordered_map<std::string, std::vector<std::int64_t>> rows_by_place;
    // Gives a snapshot row the values of the live one where they differ.
    Statement refresh;
    std::vector<std::string> added;
};

Status prepare_walk(TreeWalk& walk) {
    auto refresh = walk.snapshot.prepare(
        "UPDATE sounds SET duration = ?1, file_size = ?2, waveform_data = ?3, updated_at = ?4 "
        "WHERE id = ?5 AND (duration IS NOT ?1 OR file_size IS NOT ?2 OR waveform_data IS NOT ?3)");
    if (!refresh) return std::move(refresh).take_error();
    walk.refresh = std::move(refresh).value();
    auto rows = walk.snapshot.prepare("SELECT id, filepath FROM sounds ORDER BY id");
    if (!rows) return std::move(rows).take_error();
    for (;;) {
        auto row = rows->step();
        if (!row) return std::move(row).take_error();
        if (!*row) return {};
        if (auto rel = archive_relative_path(rows->column_text(1), walk.core.paths.library_dir)) {
            walk.rows_by_place[nfkd(*rel)].push_back(rows->column_int64(0));
        }
    }
}

// Called under the sound file lock with the file at `place` open: what the
// library's rows of that file say about it now replaces what the snapshot's
// say. A row deleted or pointed at another file since the snapshot is left
// as the snapshot has it.
Status refresh_rows_of(TreeWalk& walk, const std::string& place) {
    auto ids = walk.rows_by_place.find(nfkd(place));
    if (ids == walk.rows_by_place.end()) return {};
    for (const std::int64_t id : ids->second) {
        std::vector<DbValue> now;
        {
            std::lock_guard<std::mutex> lock(walk.core.db_mutex);
            auto stmt = walk.core.db.prepare(
                "SELECT filepath, duration, file_size, waveform_data, updated_at FROM sounds WHERE id = ?");
            if (!stmt) return std::move(stmt).take_error();
            if (auto s = stmt->bind(1, id); !s) return s;
            auto row = stmt->step();
            if (!row) return std::move(row).take_error();
            if (!*row) continue;
            auto rel = archive_relative_path(stmt->column_text(0), walk.core.paths.library_dir);
            if (!rel || nfkd(*rel) != ids->first) continue;
            for (int i = 1; i <= 4; ++i) now.push_back(column_value(*stmt, i));
        }
        now.push_back(id);
        walk.refresh.reset();
        if (auto s = walk.refresh.bind_all(now); !s) return s;
        if (auto s = walk.refresh.run(); !s) return s;
    }
    return {};
}

// The sound file lock for one look at the library folder, where no rewrite
// is part-way (settled_sound_files.h): a rewrite on a file system without
// second names of one file moves the sound's old file away before its new
// one takes the name, and a look then would miss the sound; one that died
// leaves the new file under the name and the recorded one beside it.
Result<SoundFileLock> hold_sound_files(TreeWalk& walk) {
    return hold_settled_sound_files(walk.core, SoundFileLock::Mode::Shared);
}

// Adds the library folder's tree under `prefix` and notes each file added by
// its place in the library folder (`rel`). Links to files are followed;
// links to folders, special files and the library's database are left out
// (a folder link may lead back into the tree, a pipe would block the export,
// and the database, in the export already as its snapshot, would lose its
// locks when read as a file). A file or folder deleted while the export runs
// is left out too: it is no longer part of the library. The folder is
// listed, and each file looked at, opened and paired with its rows, under
// the sound file lock; the file is read after, at leisure, since a rewrite
// never writes into a file but renames a new one over it.
Status add_tree(TreeWalk& walk, const std::string& dir, const std::string& prefix, const std::string& rel) {
    struct stat st {};
    Result<std::vector<std::string>> names = std::vector<std::string>{};
    {
        auto files = hold_sound_files(walk);
        if (!files) return std::move(files).take_error();
        if (::stat(dir.c_str(), &st) != 0) return errno == ENOENT ? Status() : err(os_error_text(errno));
        names = sorted_folder_names(dir);
        if (!names) return ::access(dir.c_str(), F_OK) != 0 ? Status() : std::move(names).take_error();
    }
    if (auto s = walk.zip.add_folder(prefix, st.st_mtim.tv_sec); !s) {
        return file_change_refusal(std::move(s).take_error(), walk.archive_folder);
    }
    for (const std::string& name : *names) {
        // Work in progress of a running import or rewrite may vanish at any
        // moment and is not yet part of the library.
        if (name.rfind(kWorkingFilePrefix, 0) == 0 || is_work_file_name(name)) continue;
        const std::string path = dir + "/" + name;
        const std::string place = rel.empty() ? name : rel + "/" + name;
        Fd file;
        bool folder = false;
        {
            auto files = hold_sound_files(walk);
            if (!files) return std::move(files).take_error();
            struct stat ls {};
            if (::lstat(path.c_str(), &ls) != 0) {
                if (errno == ENOENT) continue;
                return err(os_error_text(errno));
            }
            folder = S_ISDIR(ls.st_mode);
            if (!folder) {
                struct stat fsst {};
                if (::stat(path.c_str(), &fsst) != 0) {
                    if (errno == ENOENT) continue;  // gone, or a link to nothing
                    return err(os_error_text(errno));
                }
                if (!S_ISREG(fsst.st_mode) || is_open_database_file(path)) continue;
                export_stage("export-checked");
                // Checked as it is opened: a name swapped for a link to the
                // library's database meanwhile is never opened and closed, and
                // one swapped for a pipe never holds the export (and with it
                // every rewrite waiting for this lock).
                auto opened = open_for_reading(path);
                if (!opened.ok()) {
                    if (opened.error == ENOENT) continue;
                    if (opened.refusal == kOpenDatabaseFileText) continue;
                    if (opened.disk_failed()) return file_read_refusal(os_error(opened.error), folder_of(path));
                    return err("Could not read " + place + ": " + opened.error_text());
                }
                file = std::move(opened.fd);
                if (auto s = refresh_rows_of(walk, place); !s) {
                    return snapshot_refusal(walk.snapshot, std::move(s).take_error(), walk.snapshot_folder);
                }
            }
        }
        if (folder) {
            if (auto s = add_tree(walk, path, prefix + "/" + name, place); !s) return s;
            continue;
        }
        if (auto s = walk.zip.add_open_file(prefix + "/" + name, file.get(), path); !s) {
            return file_change_refusal(std::move(s).take_error(), walk.archive_folder);
        }
        walk.added.push_back(place);
        export_stage("export-file");
    }
    return {};
}

struct SnapshotRows {
    std::vector<ExportLeftOut> left_out;
    std::int64_t kept = 0;
};

// Takes out of the snapshot every sound whose file the archive does not
// hold (deleted while the export ran, or missing before it), with its places
// in collections: the archive import refuses a row whose file the archive
// lacks, so a dangling row would make the whole archive unusable. A file is
// matched to its row as the import matches them.
Result<SnapshotRows> leave_out_missing(Database& db, const std::string& library_dir,
                                       const std::vector<std::string>& added) {
    std::set<std::string> held(added.begin(), added.end());
    std::set<std::string> held_forms;
    for (const std::string& rel : added) held_forms.insert(nfkd(rel));

    SnapshotRows out;
    {
        auto rows = db.prepare("SELECT id, name, filepath FROM sounds ORDER BY id");
        if (!rows) return std::move(rows).take_error();
        for (;;) {
            auto row = rows->step();
            if (!row) return std::move(row).take_error();
            if (!*row) break;
            auto rel = archive_relative_path(rows->column_text(2), library_dir);
            if (rel && (held.count(*rel) || held_forms.count(nfkd(*rel)))) {
                ++out.kept;
            } else {
                out.left_out.push_back({rows->column_int64(0), rows->column_text(1)});
            }
        }
    }
    if (out.left_out.empty()) return out;
    if (auto s = db.exec("BEGIN"); !s) return std::move(s).take_error();
    for (const ExportLeftOut& gone : out.left_out) {
        for (const char* sql :
             {"DELETE FROM collection_sounds WHERE sound_id = ?", "DELETE FROM sounds WHERE id = ?"}) {
            auto del = db.prepare(sql);
            if (!del) return std::move(del).take_error();
            if (auto s = del->bind(1, gone.id); !s) return std::move(s).take_error();
            if (auto s = del->run(); !s) return std::move(s).take_error();
        }
    }
    if (auto s = db.exec("COMMIT"); !s) return std::move(s).take_error();
    return out;
}

// The unfinished archive: a hidden file in the folder of its final name,
// named after this process and locked while it is written, so that a
// start-up can tell a dead export's leftover from a running one's. It gets
// its final name only when it is whole; until then it is removed on every
// way out.
class PartialExport {
public:
    static Result<PartialExport> create(const std::string& folder) {
        std::random_device random;
        for (int attempt = 0;; ++attempt) {
            char tag[16];
            std::snprintf(tag, sizeof tag, "%08x", random());
            std::string path = folder + "/" + std::string(kExportPartialPrefix) + std::to_string(::getpid()) + "-" +
                               tag + ".zip";
            // Made as any new file is (the user's umask decides who may read
            // it), since the finished archive is this very file.
            Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            if (!fd.valid() && errno == EEXIST && attempt < 100) continue;
            if (!fd.valid()) return os_error(errno);
            // Where the file system has no such locks the process id still tells.
            if (!lock_new_work_file(fd.get())) continue;
            return PartialExport(std::move(path), std::move(fd));
        }
    }
    PartialExport(PartialExport&&) = default;
    ~PartialExport() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }
    // The archive has its final name; this one is gone.
    void placed() { path_.clear(); }

    // The whole archive on the disk before any name points at it.
    Status sync() {
        if (::fsync(fd_.get()) != 0) return os_error(errno);
        return {};
    }

private:
    PartialExport(std::string path, Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
    std::string path_;
    Fd fd_;
};

}  // namespace

std::string export_time_stamp(std::chrono::system_clock::time_point t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H-%M-%S", &tm);
    return buf;
}

std::string export_manifest_text(std::string_view exported_at, std::int64_t sound_count) {
    Json manifest = Json::object();
    manifest["version"] = "1.0";
    manifest["exportedAt"] = std::string(exported_at);
    manifest["platform"] = "win32";
    manifest["soundCount"] = sound_count;
    return json_dump(manifest, 2);
}

std::int64_t count_sounds(CoreState& core) {
    std::lock_guard<std::mutex> lock(core.db_mutex);
    auto stmt = core.db.prepare("SELECT COUNT(*) FROM sounds");
    if (!stmt) return 0;
    auto row = stmt->step();
    if (!row || !*row) return 0;
    return stmt->column_int64(0);
}

Status copy_dir_recursive(const std::string& source, const std::string& target) {
    if (auto s = make_folders(target); !s) return s;
    auto names = sorted_folder_names(source);
    if (!names) return err(names.error());

    for (const std::string& name : *names) {
        const std::string from = source + "/" + name;
        const std::string to = target + "/" + name;
        struct stat ls {};
        if (::lstat(from.c_str(), &ls) != 0) return err(os_error_text(errno));
        if (S_ISDIR(ls.st_mode)) {
            if (auto s = copy_dir_recursive(from, to); !s) return s;
            continue;
        }
        if (auto s = replace_with_copy(from, to); !s) return s;
    }
    return {};
}

Result<std::string> place_export_file(const std::string& zip_path, const std::string& folder,
                                      const std::string& base) {
    for (std::uint64_t n = 0;; ++n) {
        const std::string target =
            folder + "/" + base + (n == 0 ? std::string() : " (" + std::to_string(n) + ")") + ".zip";
        // A second name first, so that the archive is never without one.
        const int placed = place_without_replacing(zip_path, target, Naming::second_name);
        if (placed == EEXIST) continue;
        if (placed != 0) return os_error(placed);
        export_stage("export-placed");
        ::unlink(zip_path.c_str());
        sync_folder(folder);
        return target;
    }
}

void remove_export_leftovers(const std::string& folder) {
    auto names = sorted_folder_names(folder);
    if (!names) return;
    for (const std::string& name : *names) {
        auto pid = owner_pid(name, kExportPartialPrefix);
        if (!pid || *pid == static_cast<long>(::getpid()) || other_process_alive(*pid)) continue;
        const std::string path = folder + "/" + name;
        // A killed export may have left it linked to its final name already;
        // a database in use is never opened (closing it would drop its locks).
        // Still locked: its writer lives on, whatever the process id says.
        // The claim holds only while the name still stands for the file
        // locked, so another file given the name meanwhile is never removed.
        auto claimed = claim_work_file(path);
        struct stat st {};
        if (!claimed || ::fstat(claimed->get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
            continue;
        }
        ::unlink(path.c_str());
    }
}

void set_export_stage_hook(ExportStageHook hook) { g_export_stage_hook.store(hook); }

RouteResult export_library(CoreState& core) { return export_library_at(core, std::chrono::system_clock::now()); }

RouteResult export_library_at(CoreState& core, std::chrono::system_clock::time_point start) {
    const std::string base = std::string(kExportPrefix) + export_time_stamp(start);

    // The snapshot lives in a private folder of this export, gone with it.
    auto work = WorkFolder::create(kExportWorkPrefix);
    if (!work) return std::move(work).take_error();
    auto in_folder = temporary_folder();
    if (!in_folder) return std::move(in_folder).take_error();
    const std::string& temporary = *in_folder;
    const std::string snapshot = work->file("nimbrel.db");
    {
        std::lock_guard<std::mutex> lock(core.db_mutex);
        auto stmt = core.db.prepare("VACUUM INTO ?");
        if (!stmt) return snapshot_refusal(core.db, std::move(stmt).take_error(), temporary);
        if (auto s = stmt->bind(1, snapshot); !s) {
            return snapshot_refusal(core.db, std::move(s).take_error(), temporary);
        }
        if (auto s = stmt->run(); !s) return snapshot_refusal(core.db, std::move(s).take_error(), temporary);
    }

    // Whatever stops the archive's writing in the Downloads folder: a full
    // disk, or a folder this user may not change, in its words.
    const std::string& downloads = core.paths.user_downloads_dir;
    auto refused = [&](Error failure) { return file_change_refusal(std::move(failure), downloads); };
    if (auto s = make_folders(downloads); !s) return refused(std::move(s).take_error());
    auto partial = PartialExport::create(downloads);
    if (!partial) return refused(std::move(partial).take_error());

    ZipWriter zip;
    if (auto s = zip.open_fd(partial->fd()); !s) return refused(std::move(s).take_error());
    const std::int64_t now_s = now_millis() / 1000;
    if (auto s = zip.add_folder(base, now_s); !s) return refused(std::move(s).take_error());
    // The files first: the rows the archive keeps are those whose file made
    // it in, saying what the file that made it in holds.
    auto snapshot_db = Database::open(snapshot);
    if (!snapshot_db) return err("Could not snapshot the database: " + snapshot_db.error());
    TreeWalk walk{core, zip, *snapshot_db, temporary, downloads, {}, {}, {}};
    if (auto s = prepare_walk(walk); !s) return snapshot_refusal(*snapshot_db, std::move(s).take_error(), temporary);
    std::error_code ec;
    if (fs::is_directory(core.paths.library_dir, ec)) {
        if (auto s = add_tree(walk, core.paths.library_dir, base + "/sfx-library", ""); !s) {
            // A condition of the library (its sound files not lockable, a
            // change left part-way) or of a disk written is answered with its
            // own status.
            if (s.error_status() != 0) return error_reply(std::move(s).take_error());
            return std::move(s).take_error();
        }
    }
    walk.rows_by_place.clear();
    walk.refresh = Statement();
    auto rows = leave_out_missing(*snapshot_db, core.paths.library_dir, walk.added);
    if (!rows) return snapshot_refusal(*snapshot_db, std::move(rows).take_error(), temporary);
    snapshot_db->close();

    const std::string manifest = export_manifest_text(rfc3339_utc_millis(now_millis()), rows->kept);
    if (auto s = zip.add_bytes(base + "/manifest.json", manifest, now_s); !s) return refused(std::move(s).take_error());
    if (auto s = zip.add_folder(base + "/data", now_s); !s) return refused(std::move(s).take_error());
    if (auto s = zip.add_file(base + "/data/nimbrel.db", snapshot); !s) return refused(std::move(s).take_error());
    if (auto s = zip.close(); !s) return refused(std::move(s).take_error());
    if (auto s = partial->sync(); !s) return refused(std::move(s).take_error());
    export_stage("export-written");

    auto target = place_export_file(partial->path(), downloads, base);
    if (!target) return refused(std::move(target).take_error());
    partial->placed();

    Json reply = Json::object();
    reply["success"] = true;
    reply["savedTo"] = *target;
    if (!rows->left_out.empty()) {
        Json left = Json::array();
        for (const ExportLeftOut& gone : rows->left_out) left.push_back(Json{{"id", gone.id}, {"name", gone.name}});
        reply["leftOut"] = std::move(left);
    }
    return ok_response(std::move(reply));
}

}  // namespace nb
