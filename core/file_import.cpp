#include "core/file_import.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "core/categorizer.h"
#include "core/js.h"
#include "core/library.h"
#include "core/safety.h"
#include "core/tools.h"

namespace nb {

namespace {

constexpr std::string_view kImportInsertSql =
    "INSERT INTO sounds (name, filename, filepath, category, subcategory, tags, description, duration, file_size, "
    "waveform_data)\n             VALUES (?, ?, ?, ?, NULL, ?, '', ?, ?, ?)";

constexpr std::string_view kAddFileInsertSql =
    "INSERT INTO sounds (name, filename, filepath, category, subcategory, tags, description, duration, file_size, "
    "waveform_data)\n         VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

const std::vector<std::string_view> kImportExtensions = {".mp3"};
const std::vector<std::string_view> kDownloadExtensions = {".mp3", ".wav", ".m4a", ".ogg", ".flac", ".aac", ".mp4"};

// Longest file name, in bytes, that the file systems here accept.
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::size_t kIoChunk = 1 << 16;

// ---- Small file helpers (errno-based, so failures read like the system's) ----

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    // Closes now and reports a failure of the close itself (some file systems
    // report a failed write only here).
    int close_checked() {
        int rc = ::close(std::exchange(fd_, -1));
        return rc == 0 || errno == EINTR ? 0 : errno;
    }
    void reset() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

private:
    int fd_;
};

// 0 or the errno of the failing write.
int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// Opens an existing file for reading; a folder or anything else that is not
// a regular file (a pipe would block the worker, a device could be endless)
// is refused.
Result<Fd> open_regular_file(const std::string& path, struct stat* st_out) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return err(os_error_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return err(os_error_text(errno));
    if (S_ISDIR(st.st_mode)) return err(os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return err("Not a regular file");
    // Regular files never block; clearing the flag keeps reads plain.
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    if (st_out) *st_out = st;
    return fd;
}

Result<std::string> read_whole_file(const std::string& path) {
    struct stat st {};
    auto fd = open_regular_file(path, &st);
    if (!fd) return std::move(fd).take_error();
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0));
    char buf[kIoChunk];
    for (;;) {
        ssize_t n = ::read(fd->get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(os_error_text(errno));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// ---- SHA-256 ----

using Digest = std::array<unsigned char, 32>;

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

MdCtx sha256_start() {
    MdCtx ctx(EVP_MD_CTX_new());
    if (ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) ctx.reset();
    return ctx;
}

std::optional<Digest> sha256_finish(EVP_MD_CTX* ctx) {
    Digest d{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx, d.data(), &len) != 1 || len != d.size()) return std::nullopt;
    return d;
}

std::optional<Digest> sha256_of_bytes(std::string_view bytes) {
    MdCtx ctx = sha256_start();
    if (!ctx || EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1) return std::nullopt;
    return sha256_finish(ctx.get());
}

// Streamed in fixed chunks: a stored file is never held whole.
std::optional<Digest> sha256_of_file(const std::string& path) {
    auto fd = open_regular_file(path, nullptr);
    if (!fd) return std::nullopt;
    MdCtx ctx = sha256_start();
    if (!ctx) return std::nullopt;
    char buf[kIoChunk];
    for (;;) {
        ssize_t n = ::read(fd->get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        if (EVP_DigestUpdate(ctx.get(), buf, static_cast<std::size_t>(n)) != 1) return std::nullopt;
    }
    return sha256_finish(ctx.get());
}

// ---- Names reserved by imports still running ----
//
// A name is free only when no row has it, no file of that name exists and no
// other import in this process is between choosing it and inserting its row.
// The last test closes the gap in which two imports into different category
// folders could both pick a name that the table allows only once.

class NameClaims {
public:
    bool claim(const std::string& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        return names_.insert(key).second;
    }
    void release(const std::string& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        names_.erase(key);
    }

private:
    std::mutex mutex_;
    std::set<std::string> names_;
};

NameClaims& name_claims() {
    static NameClaims claims;
    return claims;
}

class NameClaim {
public:
    NameClaim() = default;
    explicit NameClaim(std::string key) : key_(std::move(key)), held_(name_claims().claim(key_)) {}
    NameClaim(NameClaim&& o) noexcept : key_(std::move(o.key_)), held_(std::exchange(o.held_, false)) {}
    NameClaim& operator=(NameClaim&& o) noexcept {
        if (this != &o) {
            drop();
            key_ = std::move(o.key_);
            held_ = std::exchange(o.held_, false);
        }
        return *this;
    }
    ~NameClaim() { drop(); }
    bool held() const { return held_; }

private:
    void drop() {
        if (held_) name_claims().release(key_);
        held_ = false;
    }
    std::string key_;
    bool held_ = false;
};

// A file created exclusively under a free name. Until `keep` is called the
// file is removed again when the reservation ends, so no failure leaves a
// half-written file behind.
struct ReservedFile {
    std::string name;
    std::string path;
    Fd fd;
    NameClaim claim;
    bool keep_file = false;

    ReservedFile() = default;
    ReservedFile(ReservedFile&& o) noexcept
        : name(std::move(o.name)),
          path(std::exchange(o.path, std::string())),
          fd(std::move(o.fd)),
          claim(std::move(o.claim)),
          keep_file(o.keep_file) {}
    ReservedFile& operator=(ReservedFile&&) = delete;
    ~ReservedFile() {
        fd.reset();
        if (!keep_file && !path.empty()) ::unlink(path.c_str());
    }
};

// Name n (0, 1, 2, ...) in the sequence of candidates.
using CandidateFn = std::function<std::string(std::uint64_t n)>;
// True when the database already has a sound of that file name.
using DbTakenFn = std::function<Result<bool>(const std::string& name)>;

Result<ReservedFile> reserve_unique_file(const std::string& library_dir, const std::string& folder,
                                         const CandidateFn& candidate_for, const DbTakenFn& taken_in_db) {
    for (std::uint64_t n = 0;; ++n) {
        ReservedFile r;
        r.name = candidate_for(n);
        r.claim = NameClaim(library_dir + '\0' + r.name);
        if (!r.claim.held()) continue;
        if (taken_in_db) {
            auto taken = taken_in_db(r.name);
            if (!taken) return std::move(taken).take_error();
            if (*taken) continue;
        }
        auto path = safe_join(folder, r.name);
        if (!path) return std::move(path).take_error();
        int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;  // a file of that name is there: never replace it
            return err(os_error_text(errno));
        }
        r.fd = Fd(fd);
        r.path = std::move(path).value();
        return r;
    }
}

// `stem` cut at a character boundary so that stem + suffix stays within the
// file-name limit in bytes (a stem of 120 wide characters is longer than
// that in UTF-8).
std::string fit_name(std::string_view stem, std::string_view suffix) {
    if (stem.size() + suffix.size() <= kMaxNameBytes) return std::string(stem) + std::string(suffix);
    std::size_t cut = suffix.size() >= kMaxNameBytes ? 0 : kMaxNameBytes - suffix.size();
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    return std::string(stem.substr(0, cut)) + std::string(suffix);
}

Status create_folder(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!ec && !std::filesystem::is_directory(dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) return err(os_error_text(ec.value()));
    return {};
}

std::optional<std::int64_t> file_size_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
}

// The path as stored text: invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::string& path) {
    auto parsed = json_parse(json_dump(Json(path)));
    if (parsed && parsed->is_string()) return parsed->get<std::string>();
    return path;
}

Result<bool> filename_taken(CoreState& core, const std::string& name) {
    std::lock_guard<std::mutex> lock(core.db_mutex);
    auto stmt = core.db.prepare("SELECT id FROM sounds WHERE filename = ?");
    if (!stmt) return std::move(stmt).take_error();
    if (auto st = stmt->bind(1, name); !st) return std::move(st).take_error();
    return stmt->step();
}

// Every stored path, in table order; none when the query cannot run.
std::vector<std::string> stored_paths(CoreState& core) {
    std::vector<std::string> out;
    std::lock_guard<std::mutex> lock(core.db_mutex);
    auto stmt = core.db.prepare("SELECT filepath FROM sounds");
    if (!stmt) return out;
    for (;;) {
        auto row = stmt->step();
        if (!row || !*row) break;
        if (!stmt->column_is_null(0)) out.push_back(stmt->column_text(0));
    }
    return out;
}

bool content_already_stored(CoreState& core, std::string_view bytes) {
    std::optional<Digest> digest;
    for (const std::string& path : stored_paths(core)) {
        auto size = file_size_of(path);
        if (!size || static_cast<std::uint64_t>(*size) != bytes.size()) continue;
        if (!digest) {
            digest = sha256_of_bytes(bytes);
            if (!digest) return false;
        }
        auto stored = sha256_of_file(path);
        if (stored && *stored == *digest) return true;
    }
    return false;
}

struct Measures {
    double duration = 0;
    std::string waveform_json;
};

Measures measure(const std::string& tools_dir, const std::string& path, bool quiet_probe) {
    Measures m;
    m.duration = probe_duration(tools_dir, path, quiet_probe);
    auto peaks = waveform_peaks(tools_dir, path);
    m.waveform_json = waveform_to_json(peaks ? *peaks : std::vector<double>{});
    return m;
}

Result<std::int64_t> insert_row(CoreState& core, std::string_view sql, const std::vector<DbValue>& values) {
    std::lock_guard<std::mutex> lock(core.db_mutex);
    auto stmt = core.db.prepare(sql);
    if (!stmt) return std::move(stmt).take_error();
    if (auto st = stmt->bind_all(values); !st) return std::move(st).take_error();
    if (auto st = stmt->run(); !st) return std::move(st).take_error();
    return core.db.last_insert_rowid();
}

std::string join_dir(const std::string& base, std::string_view rel) {
    if (base.empty()) return std::string(rel);
    if (base.back() == '/') return base + std::string(rel);
    return base + "/" + std::string(rel);
}

// Copies the bytes of the file at `source_path` into `out` and closes it.
Status copy_file_into(const std::string& source_path, Fd& out) {
    auto src = open_regular_file(source_path, nullptr);
    if (!src) return std::move(src).take_error();
    char buf[kIoChunk];
    for (;;) {
        ssize_t n = ::read(src->get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(os_error_text(errno));
        }
        if (n == 0) break;
        if (int e = write_all(out.get(), std::string_view(buf, static_cast<std::size_t>(n))); e != 0) {
            return err(os_error_text(e));
        }
    }
    if (int e = out.close_checked(); e != 0) return err(os_error_text(e));
    return {};
}

// Staged copies are hidden files at the top of the library folder: on the
// same file system as every category folder, so that placing one is a
// rename, and never inside a category folder, where a name is chosen.
constexpr std::string_view kStagingPrefix = ".nimbrel-staging-";

// Created like a reserved name (same mode), so that the placed file cannot be
// told from one copied in place.
Result<Fd> create_staging_file(const std::string& library_dir, const std::string& ext, std::string& path_out) {
    static std::atomic<std::uint64_t> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = std::string(kStagingPrefix) + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter.fetch_add(1)) + ext;
        std::string path = join_dir(library_dir, name);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            path_out = std::move(path);
            return Fd(fd);
        }
        if (errno != EEXIST) return err(os_error_text(errno));
    }
    return err(os_error_text(EEXIST));
}

// Puts a staged copy in place of the empty file reserved for it. False when
// there is no copy or it cannot be moved (another file system under the
// category folder, for one); the caller then copies the source itself.
bool place_staged_copy(StagedLibraryFile& staged, ReservedFile& file) {
    if (staged.path.empty()) return false;
    if (::rename(staged.path.c_str(), file.path.c_str()) != 0) return false;
    staged.path.clear();
    file.fd.reset();  // the reserved empty file, no longer named
    return true;
}

// The one implementation behind both ways in: with a staged copy its bytes
// and measures are used, otherwise the source is copied and measured here.
Result<std::int64_t> add_file(CoreState& core, const std::string& source_path, std::string_view given_name,
                              StagedLibraryFile* staged) {
    const MediaAnalysis analysis = categorize_file_name(given_name);
    const std::string folder = join_dir(core.paths.library_dir, analysis.category);
    if (auto made = create_folder(folder); !made) return std::move(made).take_error();

    const std::string ext = js_to_lower_case(js_extname(path_basename(source_path)));
    // Only the disk decides which names are free here; a name that the table
    // already has fails at the insert and the copy is removed again.
    auto reserved = reserve_unique_file(
        core.paths.library_dir, folder,
        [&](std::uint64_t n) {
            std::string stem = analysis.file_stem;
            if (n > 0) stem += "-" + std::to_string(n);
            return sanitize_file_name(stem + ext, "sound");
        },
        nullptr);
    if (!reserved) return std::move(reserved).take_error();
    ReservedFile& file = *reserved;

    std::int64_t size = 0;
    Measures m;
    if (staged && place_staged_copy(*staged, file)) {
        size = staged->size;
        m.duration = staged->duration;
        m.waveform_json = staged->waveform_json;
    } else {
        if (auto copied = copy_file_into(source_path, file.fd); !copied) return std::move(copied).take_error();
        size = file_size_of(file.path).value_or(0);
        m = measure(core.paths.tools_dir, file.path, true);
    }

    std::string name = analysis.file_stem;
    for (char& c : name) {
        if (c == '-') c = ' ';
    }
    Json tags = Json::array();
    for (const auto& t : analysis.tags) tags.push_back(t);

    auto id = insert_row(core, kAddFileInsertSql,
                         {name, file.name, path_text(file.path), analysis.category, analysis.subcategory,
                          json_dump(tags), analysis.description, m.duration, size, m.waveform_json});
    if (!id) return std::move(id).take_error();
    file.keep_file = true;
    return id;
}

}  // namespace

Result<std::string> check_allowed_extension(std::string_view name, const std::vector<std::string_view>& allowed) {
    std::string ext = js_to_lower_case(js_extname(name));
    for (std::string_view a : allowed) {
        if (a == ext) return ext;
    }
    return err("Unsupported file type: " + (ext.empty() ? std::string("none") : ext));
}

FileImportResult import_result_with_status(std::string_view original_name, std::string_view display_name,
                                           std::string_view category, std::string_view status,
                                           std::optional<std::string> message) {
    return FileImportResult{std::string(original_name), std::string(display_name), std::string(category),
                            std::string(status), std::move(message)};
}

FileImportResult import_result_skipped(std::string_view original_name, std::string reason) {
    const std::string safe = sanitize_file_name(original_name, "sound");
    return import_result_with_status(original_name, display_name_from_file(safe), category_from_file_name(safe),
                                     "skipped", std::move(reason));
}

Json serialize_import_result(const FileImportResult& result) {
    Json out = Json::object();
    out["originalName"] = result.original_name;
    out["displayName"] = result.display_name;
    out["category"] = result.category;
    out["status"] = result.status;
    if (result.error) out["error"] = *result.error;
    return out;
}

FileImportResult import_file_bytes(CoreState& core, std::string_view bytes, std::string_view incoming_name) {
    const std::string safe = sanitize_file_name(incoming_name, "sound");
    const std::string display = display_name_from_file(safe);
    const std::string category = category_from_file_name(safe);
    auto fail = [&](std::string text) {
        return import_result_with_status(incoming_name, display, category, "error", std::move(text));
    };

    if (auto ext = check_allowed_extension(safe, kImportExtensions); !ext) return fail(ext.error());

    if (content_already_stored(core, bytes)) {
        return import_result_with_status(incoming_name, display, category, "skipped",
                                         std::string(kImportAlreadyInLibrary));
    }

    const std::string folder = join_dir(core.paths.library_dir, category);
    if (auto made = create_folder(folder); !made) return fail(made.error());

    // The extension check guarantees the name ends in ".mp3".
    const std::string stem = safe.substr(0, safe.size() - 4);
    auto reserved = reserve_unique_file(
        core.paths.library_dir, folder,
        [&](std::uint64_t n) { return fit_name(stem, n == 0 ? ".mp3" : "-" + std::to_string(n) + ".mp3"); },
        [&](const std::string& name) { return filename_taken(core, name); });
    if (!reserved) return fail(reserved.error());
    ReservedFile& file = *reserved;

    if (int e = write_all(file.fd.get(), bytes); e != 0) return fail(os_error_text(e));
    if (int e = file.fd.close_checked(); e != 0) return fail(os_error_text(e));

    const std::int64_t size = file_size_of(file.path).value_or(static_cast<std::int64_t>(bytes.size()));
    Measures m = measure(core.paths.tools_dir, file.path, false);

    auto id = insert_row(core, kImportInsertSql,
                         {display, file.name, path_text(file.path), category, std::string("[]"), m.duration, size,
                          m.waveform_json});
    if (!id) return fail(id.error());  // the reservation removes the file
    file.keep_file = true;
    return import_result_with_status(incoming_name, display, category, "imported", std::nullopt);
}

Result<std::int64_t> add_file_to_library(CoreState& core, const std::string& source_path,
                                         std::string_view given_name) {
    return add_file(core, source_path, given_name, nullptr);
}

StagedLibraryFile::StagedLibraryFile(StagedLibraryFile&& o) noexcept
    : path(std::exchange(o.path, std::string())),
      size(o.size),
      duration(o.duration),
      waveform_json(std::move(o.waveform_json)) {}

StagedLibraryFile& StagedLibraryFile::operator=(StagedLibraryFile&& o) noexcept {
    if (this != &o) {
        if (!path.empty()) ::unlink(path.c_str());
        path = std::exchange(o.path, std::string());
        size = o.size;
        duration = o.duration;
        waveform_json = std::move(o.waveform_json);
    }
    return *this;
}

StagedLibraryFile::~StagedLibraryFile() {
    if (!path.empty()) ::unlink(path.c_str());
}

StagedLibraryFile stage_library_file(CoreState& core, const std::string& source_path) {
    StagedLibraryFile staged;
    if (!create_folder(core.paths.library_dir)) return staged;
    // The extension stays: ffprobe and ffmpeg may take it as a hint of the format.
    std::string ext = js_to_lower_case(js_extname(path_basename(source_path)));
    if (ext.size() > 16) ext.clear();
    std::string path;
    auto out = create_staging_file(core.paths.library_dir, ext, path);
    if (!out) return staged;
    staged.path = path;
    if (auto copied = copy_file_into(source_path, *out); !copied) return StagedLibraryFile();  // removes the copy
    staged.size = file_size_of(staged.path).value_or(0);
    Measures m = measure(core.paths.tools_dir, staged.path, true);
    staged.duration = m.duration;
    staged.waveform_json = std::move(m.waveform_json);
    return staged;
}

Result<std::int64_t> add_staged_file_to_library(CoreState& core, const std::string& source_path,
                                                std::string_view given_name, StagedLibraryFile& staged) {
    return add_file(core, source_path, given_name, &staged);
}

RouteResult import_paths(CoreState& core, const Json& body) {
    std::vector<std::string> paths;
    if (body.is_object()) {
        auto it = body.find("paths");
        if (it != body.end() && it->is_array()) {
            for (const auto& p : *it) {
                if (p.is_string()) paths.push_back(p.get<std::string>());
            }
        }
    }
    if (paths.empty()) return error_response(400, "No files provided");

    Json results = Json::array();
    for (const std::string& path : paths) {
        const std::string name = path_basename(path);
        FileImportResult result;
        bool stored = path_is_within(core.paths.library_dir, path);
        if (!stored) {
            std::lock_guard<std::mutex> lock(core.db_mutex);
            auto stmt = core.db.prepare("SELECT 1 FROM sounds WHERE filepath = ?");
            if (stmt && stmt->bind(1, path)) {
                auto row = stmt->step();
                stored = row && *row;
            }
        }
        if (stored) {
            result = import_result_skipped(name, std::string(kImportAlreadyInLibrary));
        } else if (auto bytes = read_whole_file(path); !bytes) {
            result = import_result_skipped(name, std::string());
            result.status = "error";
            result.error = bytes.error();
        } else {
            result = import_file_bytes(core, *bytes, name);
        }
        results.push_back(serialize_import_result(result));
    }
    Json reply = Json::object();
    reply["results"] = std::move(results);
    return ok_response(std::move(reply));
}

RouteResult import_local_download(CoreState& core, const Json& body) {
    std::string file_path;
    if (body.is_object()) {
        auto it = body.find("filePath");
        if (it != body.end() && it->is_string()) file_path = it->get<std::string>();
    }
    if (file_path.empty()) return error_response(400, "File path required");

    // An absolute path stays as it is; a relative one is taken against the
    // current folder, never against the file-system root.
    const std::string path = resolve_path("", file_path);
    if (!path_is_within(core.paths.downloads_dir, path)) return err("Path escapes allowed directory");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return error_response(400, "File not found");
    if (auto ext = check_allowed_extension(path, kDownloadExtensions); !ext) return std::move(ext).take_error();

    std::string name;
    if (auto it = body.find("fileName"); it != body.end() && it->is_string()) name = it->get<std::string>();
    if (name.empty()) name = path_basename(path);
    const std::string safe = sanitize_file_name(name, "download");

    auto id = add_file_to_library(core, path, safe);
    if (!id) return std::move(id).take_error();
    ::unlink(path.c_str());

    std::lock_guard<std::mutex> lock(core.db_mutex);
    auto sound = fetch_sound_json(core.db, *id);
    if (!sound) return std::move(sound).take_error();
    Json reply = Json::object();
    reply["success"] = true;
    reply["sound"] = sound->has_value() ? std::move(**sound) : Json(nullptr);
    return ok_response(std::move(reply));
}

}  // namespace nb
