#include "core/library_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <unordered_map>

#include "base/files.h"
#include "base/json_util.h"
#include "base/os_error.h"
#include "base/work_lock.h"
#include "core/file_identity.h"
#include "core/library_files.h"
#include "core/library_health.h"
#include "core/sound_time/media_analysis.h"
#include "core/sound_time/media_input.h"
#include "core/safety.h"
#include "core/tools.h"

namespace nb {

namespace {

constexpr std::size_t kIoChunk = 1 << 16;

std::atomic<LibraryStageHook> g_stage_hook{nullptr};

void stage_reached(const char* name) {
    if (LibraryStageHook hook = g_stage_hook.load()) hook(name);
}


std::optional<std::int64_t> file_size_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
}

// A new staging file, open for writing, and a second descriptor of the same
// open file that holds its lock for the life of the staged file: the writing
// one is closed (and its error seen) when the bytes are in.
struct NewStagingFile {
    Fd out;
    Fd lock;
    std::string path;
};

Result<NewStagingFile> create_staging_file(const std::string& library_dir, const std::string& ext) {
    static std::atomic<std::uint64_t> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = std::string(kStagingPrefix) + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter.fetch_add(1)) + ext;
        std::string path = join_dir(library_dir, name);
        Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!fd.valid()) {
            if (errno == EEXIST) continue;
            return os_error(errno);
        }
        if (!lock_new_work_file(fd.get())) continue;
        Fd lock(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
        if (!lock.valid()) {
            const int e = errno;
            ::unlink(path.c_str());
            return os_error(e);
        }
        return NewStagingFile{std::move(fd), std::move(lock), std::move(path)};
    }
    return os_error(EEXIST);
}

// A read of a file in `folder` that the system failed with `errnum` (the
// file copied, or the copy measured), told where it is met: as a read of
// that file that failed (file_read_refusal), never as a change of the
// library. Told in words, it carries no system error number any more, so
// that no caller tells it again as a change that failed.
Error unread_file_in(int errnum, const std::string& folder) {
    Error told = file_read_refusal(read_failure(errnum, true), folder);
    told.errnum = 0;
    return told;
}

// Copies `from` (a file in `from_folder`) into `to` from the current
// offsets: the data regions only, when the file system can tell them from
// holes; the size is set at the end, so a hole at the end stays one too. A
// read of `from` that fails is told as unread_file_in tells it; any
// other failure is the system's (os_error), for the caller to tell as the
// change it was.
Status copy_sparse(int from, int to, std::int64_t size, const std::string& from_folder) {
    static thread_local std::unique_ptr<char[]> buf(new char[kIoChunk]);
    std::int64_t pos = 0;
    while (pos < size) {
        off_t data = ::lseek(from, pos, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // only a hole is left
            data = pos;                 // no hole support: copy everything
        }
        off_t hole = ::lseek(from, data, SEEK_HOLE);
        if (hole < 0 || hole > size) hole = size;
        if (::lseek(from, data, SEEK_SET) < 0 || ::lseek(to, data, SEEK_SET) < 0) return os_error(errno);
        for (std::int64_t left = hole - data; left > 0;) {
            ssize_t n = ::read(from, buf.get(), static_cast<std::size_t>(std::min<std::int64_t>(left, kIoChunk)));
            if (n < 0) {
                if (errno == EINTR) continue;
                return unread_file_in(errno, from_folder);
            }
            if (n == 0) return err("The file changed while it was copied");
            if (int e = write_all(to, std::string_view(buf.get(), static_cast<std::size_t>(n))); e != 0) {
                return os_error(e);
            }
            left -= n;
        }
        pos = hole;
    }
    if (::ftruncate(to, size) != 0) return os_error(errno);
    return {};
}

// The staged file's digest, made once on first need.
class LazyDigest {
public:
    explicit LazyDigest(const std::string& path) : path_(path) {}
    const std::optional<Digest>& get() {
        if (!done_) {
            digest_ = sha256_of_file(path_);
            done_ = true;
        }
        return digest_;
    }

private:
    const std::string& path_;
    bool done_ = false;
    std::optional<Digest> digest_;
};

// Digests of stored files, kept while the file's identity, size and change
// time stay the same: each file a batch is compared with is read once, not
// once for every file of the batch that has its size.
class StoredDigests {
public:
    std::optional<Digest> of(const std::string& path, const struct stat& st) {
        const Key key{st.st_dev, st.st_ino, static_cast<std::int64_t>(st.st_size), st.st_mtim.tv_sec,
                      st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = known_.find(path);
            if (it != known_.end() && it->second.first == key) return it->second.second;
        }
        auto digest = sha256_of_file(path);
        if (!digest) return digest;
        std::lock_guard<std::mutex> lock(mutex_);
        if (known_.size() >= kMaxEntries) known_.clear();
        known_[path] = {key, *digest};
        return digest;
    }

private:
    struct Key {
        dev_t dev;
        ino_t ino;
        std::int64_t size;
        std::int64_t mtime_s, mtime_ns, ctime_s, ctime_ns;
        bool operator==(const Key&) const = default;
    };
    static constexpr std::size_t kMaxEntries = 1 << 18;
    std::mutex mutex_;
    std::unordered_map<std::string, std::pair<Key, Digest>> known_;
};

StoredDigests& stored_digests() {
    static StoredDigests digests;
    return digests;
}

bool same_content(const std::string& stored, std::int64_t size, LazyDigest& digest) {
    struct stat st {};
    if (::stat(stored.c_str(), &st) != 0 || static_cast<std::int64_t>(st.st_size) != size) return false;
    const auto& mine = digest.get();
    if (!mine) return false;
    auto theirs = stored_digests().of(stored, st);
    return theirs && *theirs == *mine;
}

// Rows after `after_id` whose file holds the same content. Called with the
// database mutex held.
Result<bool> known_in_rows_after(Database& db, std::int64_t after_id, std::int64_t size, LazyDigest& digest) {
    auto stmt = db.prepare("SELECT filepath FROM sounds WHERE id > ? ORDER BY id");
    if (!stmt) return std::move(stmt).take_error();
    if (auto st = stmt->bind(1, after_id); !st) return std::move(st).take_error();
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::move(row).take_error();
        if (!*row) return false;
        if (stmt->column_is_null(0)) continue;
        if (same_content(stmt->column_text(0), size, digest)) return true;
    }
}

// Puts the staged file under `target` without ever replacing a file: a
// hard link, or, where the file system has none, an exclusive new file
// filled with a copy. Fails with the system's EEXIST when the name is taken;
// a read of the staged file that fails is told as one (copy_sparse), any
// other failure is the system's, for the caller to tell as the change.
Status place_under(const std::string& staged, const std::string& target) {
    if (::link(staged.c_str(), target.c_str()) == 0) return {};
    const int e = errno;
    if (e != EXDEV && e != EPERM && e != ENOTSUP && e != EMLINK && e != ENOSYS) return os_error(e);
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (out.get() < 0) return os_error(errno);
    struct stat st {};
    auto in = open_regular_file(staged, &st);
    // A full disk met by the copy is told as such.
    Status copied = in ? copy_sparse(in->get(), out.get(), st.st_size, folder_of(staged)) : Status(os_error(EIO));
    if (copied) {
        if (const int closed = out.close_checked(); closed != 0) copied = os_error(closed);
    }
    if (!copied) ::unlink(target.c_str());
    return copied;
}

struct FileId {
    dev_t dev;
    ino_t ino;
    bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

void note_linked(const std::string& path, std::set<FileId>& linked) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) {
        linked.insert({st.st_dev, st.st_ino});
    }
}

// Files under `dir` (hidden leftovers at its top excluded) that share an
// inode with `linked`.
void find_linked(const std::string& dir, const std::set<FileId>& linked, bool top, std::vector<std::string>& out) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        if (top && (n.substr(0, kStagingPrefix.size()) == kStagingPrefix ||
                    n.substr(0, kLinkImportPrefix.size()) == kLinkImportPrefix)) {
            continue;
        }
        names.emplace_back(n);
    }
    ::closedir(d);
    for (const std::string& n : names) {
        const std::string path = join_dir(dir, n);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) find_linked(path, linked, false, out);
        else if (S_ISREG(st.st_mode) && linked.count({st.st_dev, st.st_ino})) out.push_back(path);
    }
}

// True when a row's file is this very file (its name may be written another
// way in the row).
bool row_names_file(Database& db, const std::string& path) {
    struct stat mine {};
    if (::stat(path.c_str(), &mine) != 0) return false;
    auto stmt = db.prepare("SELECT filepath FROM sounds WHERE filename = ?");
    if (!stmt || !stmt->bind(1, path_basename(path))) return true;  // unsure: keep the file
    for (;;) {
        auto row = stmt->step();
        if (!row) return true;
        if (!*row) return false;
        struct stat theirs {};
        if (::stat(stmt->column_text(0).c_str(), &theirs) == 0 && theirs.st_dev == mine.st_dev &&
            theirs.st_ino == mine.st_ino) {
            return true;
        }
    }
}

}  // namespace

StagedLibraryFile::StagedLibraryFile(StagedLibraryFile&& o) noexcept
    : path(std::exchange(o.path, std::string())),
      size(o.size),
      duration(o.duration),
      waveform_json(std::move(o.waveform_json)),
      lock(std::move(o.lock)) {}

StagedLibraryFile& StagedLibraryFile::operator=(StagedLibraryFile&& o) noexcept {
    if (this != &o) {
        // The name goes while its lock is still held.
        if (!path.empty()) ::unlink(path.c_str());
        path = std::exchange(o.path, std::string());
        size = o.size;
        duration = o.duration;
        waveform_json = std::move(o.waveform_json);
        lock = std::move(o.lock);
    }
    return *this;
}

StagedLibraryFile::~StagedLibraryFile() {
    if (!path.empty()) ::unlink(path.c_str());
}

Result<StagedLibraryFile> stage_bytes(const std::string& library_dir, std::string_view bytes, const std::string& ext) {
    auto created = create_staging_file(library_dir, ext);
    if (!created) return std::move(created).take_error();
    StagedLibraryFile staged;
    staged.path = std::move(created->path);
    staged.lock = std::move(created->lock);
    if (int e = write_all(created->out.get(), bytes); e != 0) return os_error(e);
    if (int e = created->out.close_checked(); e != 0) return os_error(e);
    staged.size = file_size_of(staged.path).value_or(static_cast<std::int64_t>(bytes.size()));
    stage_reached("staged");
    return staged;
}

Result<StagedLibraryFile> stage_copy(const std::string& library_dir, const std::string& source, const std::string& ext) {
    OpenedFile in = open_for_reading(source);
    if (!in.ok()) {
        if (in.disk_failed()) return unread_file_in(in.error, folder_of(source));
        return err(in.error_text());
    }
    auto created = create_staging_file(library_dir, ext);
    if (!created) return std::move(created).take_error();
    StagedLibraryFile staged;
    staged.path = std::move(created->path);
    staged.lock = std::move(created->lock);
    if (auto copied = copy_sparse(in.fd.get(), created->out.get(), in.st.st_size, folder_of(source)); !copied) {
        return std::move(copied).take_error();
    }
    if (int e = created->out.close_checked(); e != 0) return os_error(e);
    staged.size = file_size_of(staged.path).value_or(0);
    stage_reached("staged");
    return staged;
}

Status measure_staged(const std::string& tools_dir, StagedLibraryFile& staged, bool quiet_probe) {
    // Read in this process first: two programs started per file cost far
    // more than decoding a short sound. The tools answer what it cannot read.
    auto m = analysed_media(tools_dir, staged.path);
    if (!m) {
        Error failure = std::move(m).take_error();
        if (failure.errnum != 0) return unread_file_in(failure.errnum, folder_of(staged.path));
        return failure;
    }
    staged.duration = m->opened ? m->duration : probe_duration(tools_dir, staged.path, quiet_probe);
    staged.waveform_json = waveform_to_json(m->peaks ? *m->peaks : std::vector<double>{});
    return {};
}

void StoredContentIndex::catch_up(CoreState& core) {
    std::vector<Stored> added;
    {
        std::lock_guard<std::mutex> lock(core.db_mutex);
        auto stmt = core.db.prepare("SELECT id, filepath FROM sounds WHERE id > ? ORDER BY id");
        if (!stmt || !stmt->bind(1, seen_up_to_)) return;
        for (;;) {
            auto row = stmt->step();
            if (!row || !*row) break;
            seen_up_to_ = stmt->column_int64(0);
            if (!stmt->column_is_null(1)) added.push_back({seen_up_to_, stmt->column_text(1)});
        }
    }
    // The files are looked at without the mutex: other requests go on.
    for (Stored& s : added) {
        if (auto size = file_size_of(s.path)) by_size_[*size].unread.push_back(std::move(s));
    }
}

bool StoredContentIndex::known(CoreState& core, const std::string& staged_path, std::int64_t& checked_up_to) {
    catch_up(core);
    checked_up_to = seen_up_to_;
    const std::int64_t size = file_size_of(staged_path).value_or(-1);
    auto bucket = by_size_.find(size);
    if (bucket == by_size_.end()) return false;
    LazyDigest digest(staged_path);
    if (!digest.get()) return false;
    SameSize& same = bucket->second;
    for (Stored& s : same.unread) {
        struct stat st {};
        if (::stat(s.path.c_str(), &st) != 0) continue;
        if (auto theirs = stored_digests().of(s.path, st)) same.by_digest[*theirs].push_back(std::move(s));
    }
    same.unread.clear();
    auto match = same.by_digest.find(*digest.get());
    if (match == same.by_digest.end()) return false;
    for (const Stored& s : match->second) {
        if (!same_content(s.path, size, digest)) continue;
        std::lock_guard<std::mutex> lock(core.db_mutex);
        auto stmt = core.db.prepare("SELECT 1 FROM sounds WHERE id = ? AND filepath = ?");
        if (!stmt || !stmt->bind_all({s.id, s.path})) continue;
        if (auto row = stmt->step(); row && *row) return true;
    }
    return false;
}

Result<Committed> commit_staged_file(CoreState& core, const std::string& staged_path, const LibraryCommit& commit) {
    std::lock_guard<std::mutex> lock(core.db_mutex);
    WriteTransaction tx(core.db);
    // A library busy in another program, or one that cannot be written, is
    // told so before any name is taken.
    if (auto st = tx.begin(); !st) return std::move(st).take_error();

    Committed out;
    if (commit.content_checked_up_to) {
        const std::int64_t size = file_size_of(staged_path).value_or(-1);
        LazyDigest digest(staged_path);
        auto known = known_in_rows_after(core.db, *commit.content_checked_up_to, size, digest);
        if (!known) return std::move(known).take_error();
        if (*known) {
            out.known = true;
            return out;
        }
    }

    for (std::uint64_t n = 0;; ++n) {
        const std::string name = commit.candidate(n);
        if (commit.names_from_table) {
            auto stmt = core.db.prepare("SELECT id FROM sounds WHERE filename = ?");
            if (!stmt) return std::move(stmt).take_error();
            if (auto st = stmt->bind(1, name); !st) return std::move(st).take_error();
            auto taken = stmt->step();
            if (!taken) return std::move(taken).take_error();
            if (*taken) continue;
        }
        auto target = safe_join(commit.folder, name);
        if (!target) return std::move(target).take_error();
        if (auto placed = place_under(staged_path, *target); !placed) {
            Error failure = std::move(placed).take_error();
            if (failure.errnum == EEXIST) continue;
            return file_change_refusal(std::move(failure), commit.folder);
        }
        out.name = name;
        out.path = std::move(target).value();
        break;
    }
    stage_reached("linked");

    auto fail = [&](Error e) -> Result<Committed> {
        ::unlink(out.path.c_str());
        return e;
    };
    auto stmt = core.db.prepare(commit.insert_sql);
    if (!stmt) return fail(std::move(stmt).take_error());
    if (auto st = stmt->bind_all(commit.row(out.name, stored_path_text(out.path))); !st) {
        return fail(std::move(st).take_error());
    }
    if (auto st = stmt->run(); !st) return fail(std::move(st).take_error());
    out.id = core.db.last_insert_rowid();
    stmt = Statement();
    // The row tells of the file under its name from the start
    // (file_identity.h); one that cannot be looked at is told by its size.
    if (const auto placed = identity_of(out.path)) {
        if (auto st = record_identity(core.db, out.id, *placed); !st) return fail(std::move(st).take_error());
    }
    if (auto st = tx.commit(); !st) return fail(std::move(st).take_error());
    stage_reached("committed");
    return out;
}

std::string stored_path_text(const std::string& path) {
    auto parsed = json_parse(json_dump(Json(path)));
    if (parsed && parsed->is_string()) return parsed->get<std::string>();
    return path;
}

void set_library_stage_hook(LibraryStageHook hook) { g_stage_hook.store(hook); }

std::optional<long> owner_pid(std::string_view name, std::string_view prefix) {
    if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
    name.remove_prefix(prefix.size());
    long pid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end == name.data() || end == name.data() + name.size() || *end != '-' || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

bool other_process_alive(long pid) {
    if (pid <= 0 || pid == static_cast<long>(::getpid())) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

namespace {

// Removes the claimed leftovers, whose locks are held until they are gone.
void remove_claimed(CoreState& core, const std::vector<std::pair<std::string, Fd>>& leftovers) {
    // A name linked to a leftover belongs to a sound whose commit may not
    // have happened: it stays only when a row names it.
    std::set<FileId> linked;
    for (const auto& [path, lock] : leftovers) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(path, ec)) note_linked(entry.path(), linked);
        } else {
            note_linked(path, linked);
        }
    }
    if (!linked.empty()) {
        std::vector<std::string> candidates;
        find_linked(core.paths.library_dir, linked, true, candidates);
        std::lock_guard<std::mutex> lock(core.db_mutex);
        for (const std::string& path : candidates) {
            if (!row_names_file(core.db, path)) ::unlink(path.c_str());
        }
    }
    for (const auto& [path, lock] : leftovers) {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
}

}  // namespace

void remove_library_leftovers(CoreState& core) {
    const std::string& dir = core.paths.library_dir;
    auto names = sorted_folder_names(dir);
    if (!names) return;
    std::vector<std::string> found;
    for (const std::string& n : *names) {
        auto pid = owner_pid(n, kStagingPrefix);
        if (!pid) pid = owner_pid(n, kLinkImportPrefix);
        // A live process of this pid namespace keeps its work, whatever its locks say.
        if (!pid || *pid == static_cast<long>(::getpid()) || other_process_alive(*pid)) continue;
        found.push_back(join_dir(dir, n));
    }
    // What another copy of the program is working on is locked; each lock
    // taken here is held until its leftover is gone, a batch at a time so
    // that a library full of them does not use up the descriptors.
    constexpr std::size_t kBatch = 256;
    for (std::size_t from = 0; from < found.size(); from += kBatch) {
        std::vector<std::pair<std::string, Fd>> leftovers;
        for (std::size_t i = from; i < std::min(found.size(), from + kBatch); ++i) {
            struct stat st {};
            if (::lstat(found[i].c_str(), &st) != 0) continue;
            Claim claim = S_ISDIR(st.st_mode) ? claim_work_folder(found[i]) : claim_work_file(found[i]);
            if (claim) leftovers.emplace_back(found[i], std::move(*claim));
            if (claim.refused) tell_work_left_unjudged(core);
        }
        if (!leftovers.empty()) remove_claimed(core, leftovers);
    }
}

}  // namespace nb
