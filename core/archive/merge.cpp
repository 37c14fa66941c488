#include "core/archive/merge.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/os_error.h"
#include "core/archive/export.h"
#include "core/file_import.h"
#include "core/js.h"
#include "core/library.h"
#include "core/safety.h"

namespace nb {

namespace {

namespace fs = std::filesystem;

std::atomic<ReplaceStageHook> g_stage_hook{nullptr};

void stage(const char* name) {
    if (ReplaceStageHook hook = g_stage_hook.load()) hook(name);
}

bool path_exists(const std::string& path) {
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

// The part of a stored path after one of its "sfx-library" components,
// with either kind of separator (an export may come from another system):
// the file's place in the archive's sound folder. Of several such
// components the first whose remainder names a file of that folder wins,
// else the last. None when the path has no such component or a remainder.
std::optional<std::string> relative_in_library(const std::string& stored, const std::optional<std::string>& folder) {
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
        if (folder && path_exists(*folder + "/" + rel)) return rel;
        last = std::move(rel);
    }
    return last;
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

// The new library file: made by the library's own schema, then filled with
// the archive's rows. Nothing of the archive's schema (constraints, views,
// triggers, indexes) comes along; rows that do not fit it refuse the whole
// archive. Each sound's path is moved to this library folder.
Status build_candidate(const std::string& archive, const std::string& path, const std::string& library_dir,
                       const std::optional<std::string>& sound_folder) {
    auto made = open_library_db(path);
    if (!made) return std::move(made).take_error();
    Database& db = *made;
    if (auto s = set_defensive(db); !s) return s;
    {
        auto attach = db.prepare("ATTACH DATABASE ? AS archive");
        if (!attach) return std::move(attach).take_error();
        if (auto s = attach->bind(1, archive); !s) return s;
        if (auto s = attach->run(); !s) return s;
    }
    if (auto s = db.exec("BEGIN"); !s) return s;
    auto fail = [&](const std::string& text) -> Status {
        (void)db.exec("ROLLBACK");
        return err(text);
    };

    std::vector<std::string> sound_columns(std::begin(kLibraryColumns), std::end(kLibraryColumns));
    sound_columns.push_back("last_played_at");
    const std::pair<const char*, std::vector<std::string>> tables[] = {
        {"sounds", sound_columns},
        {"collections", {"id", "name", "description", "color", "created_at"}},
        {"collection_sounds", {"collection_id", "sound_id", "added_at"}},
    };
    for (const auto& [table, wanted] : tables) {
        auto columns = table_columns(db, "archive", table, wanted);
        if (!columns) continue;  // a table the archive does not have stays empty
        const std::string sql = std::string("INSERT INTO main.") + table + " (" + *columns + ") SELECT " + *columns +
                                " FROM archive." + table + " ORDER BY rowid";
        if (auto s = db.exec(sql); !s) return fail("The archive's rows do not fit the library: " + s.error());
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

    std::vector<std::pair<std::int64_t, std::string>> moved;
    {
        auto rows = db.prepare("SELECT id, filepath FROM main.sounds");
        if (!rows) return fail(rows.error());
        for (;;) {
            auto row = rows->step();
            if (!row) return fail(row.error());
            if (!*row) break;
            const std::string stored = rows->column_text(1);
            auto rel = relative_in_library(stored, sound_folder);
            auto local = rel ? safe_join(library_dir, *rel) : Result<std::string>(err(""));
            if (!local || !path_is_within(library_dir, *local)) {
                return fail("A sound of the archive lies outside its library folder: " + stored);
            }
            moved.emplace_back(rows->column_int64(0), std::move(local).value());
        }
    }
    for (const auto& [id, local] : moved) {
        auto up = db.prepare("UPDATE main.sounds SET filepath = ? WHERE id = ?");
        if (!up) return fail(up.error());
        if (auto s = up->bind(1, local); !s) return fail(s.error());
        if (auto s = up->bind(2, id); !s) return fail(s.error());
        if (auto s = up->run(); !s) return fail(s.error());
    }
    if (auto s = db.exec("COMMIT"); !s) return fail(s.error());
    if (auto s = db.exec("DETACH DATABASE archive"); !s) return s;
    // Leaves no "-wal" companion behind: the file is renamed on its own.
    return db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

Status copy_over(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return err(os_error_text(ec.value()));
    return {};
}

// One replacement at a time: they share the names beside the database.
std::mutex g_replace_mutex;

// True when a sound already has `given` as its file name; a failing query
// counts as no.
bool name_known(CoreState& core, const std::string& given) {
    std::lock_guard<std::mutex> lock(core.db_mutex);
    auto stmt = core.db.prepare("SELECT id FROM sounds WHERE filename = ?");
    if (!stmt || !stmt->bind(1, given)) return false;
    auto row = stmt->step();
    return row && *row;
}

std::size_t staging_threads() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
}

// Stages the files of a merge ahead of the thread that adds them: at most
// `kAheadPerThread` per thread wait on disk at once. A file whose name the
// library already has is not copied, as it will almost surely be skipped;
// should it not be after all, adding it copies it then.
class StagingPool {
public:
    static constexpr std::size_t kAheadPerThread = 4;

    StagingPool(CoreState& core, const std::vector<std::string>& files, std::size_t threads)
        : core_(core), files_(files), staged_(files.size()), ready_(files.size(), 0),
          ahead_(threads * kAheadPerThread) {
        threads = std::min(threads, files.size());
        workers_.reserve(threads);
        for (std::size_t t = 0; t < threads; ++t) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;  // fewer threads; with none, take() stages on the caller's thread
            }
        }
    }

    ~StagingPool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (auto& w : workers_) w.join();
    }

    StagingPool(const StagingPool&) = delete;
    StagingPool& operator=(const StagingPool&) = delete;

    // The staged copy of file i, once it is there; files are taken in order.
    StagedLibraryFile take(std::size_t i) {
        if (workers_.empty()) return stage(i);
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return ready_[i] != 0; });
        StagedLibraryFile out = std::move(staged_[i]);
        taken_ = i + 1;
        lock.unlock();
        changed_.notify_all();
        return out;
    }

private:
    StagedLibraryFile stage(std::size_t i) {
        if (name_known(core_, path_basename(files_[i]))) return {};
        return stage_library_file(core_, files_[i]);
    }

    void work() {
        for (;;) {
            std::size_t i = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || next_ >= files_.size() || next_ < taken_ + ahead_; });
                if (stop_ || next_ >= files_.size()) return;
                i = next_++;
            }
            StagedLibraryFile s = stage(i);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                staged_[i] = std::move(s);
                ready_[i] = 1;
            }
            changed_.notify_all();
        }
    }

    CoreState& core_;
    const std::vector<std::string>& files_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<StagedLibraryFile> staged_;
    std::vector<char> ready_;
    const std::size_t ahead_;
    std::size_t next_ = 0;
    std::size_t taken_ = 0;
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace

const std::vector<std::string_view>& merge_audio_extensions() {
    static const std::vector<std::string_view> kinds = {".mp3", ".wav", ".m4a", ".ogg", ".flac", ".aac"};
    return kinds;
}

std::optional<std::string> find_manifest_dir(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        if (path_exists(folder + "/manifest.json")) return folder;
    }
    return std::nullopt;
}

void scan_audio_files(const std::string& folder, std::vector<std::string>& files) {
    auto names = sorted_folder_names(folder);
    if (!names) return;
    const auto& kinds = merge_audio_extensions();
    for (const std::string& name : *names) {
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            scan_audio_files(path, files);
        } else if (S_ISREG(st.st_mode)) {
            const std::string ext = js_to_lower_case(js_extname(name));
            if (std::find(kinds.begin(), kinds.end(), ext) != kinds.end()) files.push_back(path);
        }
    }
}

MergeCounts sync_library_folder(CoreState& core, const std::string& folder) {
    std::vector<std::string> files;
    scan_audio_files(folder, files);
    // Copies and measures (two tool runs a file) go ahead on a few threads;
    // the known-name test, the choice of name and the row follow strictly in
    // scan order on this thread, against the library as the files before
    // have left it, so the outcome is that of taking the files one by one.
    StagingPool pool(core, files, staging_threads());
    MergeCounts counts;
    for (std::size_t i = 0; i < files.size(); ++i) {
        StagedLibraryFile staged = pool.take(i);
        const std::string& file = files[i];
        const std::string given = path_basename(file);
        if (name_known(core, given)) {
            ++counts.skipped;
            continue;
        }
        auto id = add_new_staged_file_to_library(core, file, given, staged);
        if (id && !*id) {
            ++counts.skipped;  // its content is already in the library
        } else if (id) {
            ++counts.imported;
        } else {
            std::fprintf(stderr, "Failed to import %s: %s\n", given.c_str(), id.error().c_str());
        }
    }
    return counts;
}

void set_replace_stage_hook(ReplaceStageHook hook) { g_stage_hook.store(hook); }

Status replace_library_db(CoreState& core, const std::string& db_file,
                          const std::optional<std::string>& sound_folder) {
    std::lock_guard<std::mutex> one_at_a_time(g_replace_mutex);
    const std::string db_path = core.paths.db_path;
    const std::string incoming = db_path + ".incoming";
    const std::string previous = db_path + ".previous";
    const std::string archive_copy = db_path + ".archive";

    {
        std::error_code ec;
        fs::create_directories(core.paths.data_dir, ec);
        if (ec) return err(os_error_text(ec.value()));
    }

    // The copy and its checks run without the database mutex: the library
    // goes on serving requests until the swap itself.
    auto cleanup_incoming = [&] {
        for (const std::string* f : {&incoming, &archive_copy}) {
            remove_quietly(*f);
            remove_companions(*f);
        }
    };
    cleanup_incoming();
    remove_quietly(previous);
    if (auto s = copy_over(db_file, archive_copy); !s) {
        cleanup_incoming();
        return s;
    }
    if (auto s = check_candidate(archive_copy); !s) {
        cleanup_incoming();
        return s;
    }
    if (auto s = build_candidate(archive_copy, incoming, core.paths.library_dir, sound_folder); !s) {
        cleanup_incoming();
        return s;
    }
    remove_quietly(archive_copy);
    remove_companions(archive_copy);
    // On disk before it can take the library's name.
    if (int fd = ::open(incoming.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    stage("checked");

    {
        std::lock_guard<std::mutex> lock(core.db_mutex);
        auto memory = Database::open_memory();
        if (!memory) {
            cleanup_incoming();
            return std::move(memory).take_error();
        }
        // Everything committed goes into the main file before the companions
        // are removed, so nothing of the old library is lost on the way.
        (void)core.db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        Database old = std::move(core.db);
        core.db = std::move(memory).value();
        old.close();
        stage("closed");

        auto reopen_old = [&] {
            if (auto again = open_library_db(db_path)) core.db = std::move(again).value();
        };

        remove_companions(db_path);
        // The old file stays reachable under a second name until the new one
        // has opened.
        const bool had_old = path_exists(db_path);
        if (had_old && ::link(db_path.c_str(), previous.c_str()) != 0) {
            if (auto s = copy_over(db_path, previous); !s) {
                cleanup_incoming();
                reopen_old();
                return s;
            }
        }
        stage("backed-up");

        if (::rename(incoming.c_str(), db_path.c_str()) != 0) {
            Status failed = err(os_error_text(errno));
            cleanup_incoming();
            remove_quietly(previous);
            reopen_old();
            return failed;
        }
        if (int dir = ::open(core.paths.data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        stage("swapped");

        auto fresh = open_library_db(db_path);
        if (fresh) {
            (void)set_defensive(*fresh);
            core.db = std::move(fresh).value();
            remove_quietly(previous);
            stage("opened");
        } else {
            Status failed = err(fresh.error());
            remove_companions(db_path);
            if (had_old) ::rename(previous.c_str(), db_path.c_str());
            else remove_quietly(db_path);
            reopen_old();
            return failed;
        }
    }

    if (sound_folder) return copy_dir_recursive(*sound_folder, core.paths.library_dir);
    return {};
}

}  // namespace nb
