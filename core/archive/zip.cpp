#include "core/archive/zip.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include <algorithm>
#include <cerrno>
#include <cctype>

#include "base/fd.h"
#include "base/files.h"
#include "base/new_files.h"
#include "base/os_error.h"
#include "core/core_state.h"
#include "core/library_health.h"

namespace nb {

namespace {

constexpr std::size_t kReadBlock = 1 << 16;
constexpr std::size_t kCopyBlock = 1 << 20;

struct ReadHandle {
    archive* a = nullptr;
    int fd = -1;
    ~ReadHandle() {
        if (a) archive_read_free(a);
        if (fd >= 0) ::close(fd);
    }
};

// libarchive hands out entry names in the thread's locale; in the C locale a
// UTF-8 name cannot be converted and comes back empty. The locale is switched
// for the calling thread only, for as long as the archive is read.
class Utf8Locale {
public:
    Utf8Locale() {
        loc_ = ::newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (loc_) old_ = ::uselocale(loc_);
    }
    ~Utf8Locale() {
        if (loc_) {
            ::uselocale(old_);
            ::freelocale(loc_);
        }
    }
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;

private:
    locale_t loc_ = static_cast<locale_t>(0);
    locale_t old_ = static_cast<locale_t>(0);
};

std::string archive_text(archive* a, std::string_view fallback) {
    const char* s = a ? archive_error_string(a) : nullptr;
    return s && *s ? std::string(s) : std::string(fallback);
}

Error read_error(archive* a) { return err("Could not read the archive: " + archive_text(a, "unknown error")); }

// Opens a reader for the zip format only. The file is opened here rather than
// by libarchive so that a missing or unreadable file reports the system's text.
Status open_reader(const ZipSource& source, ReadHandle& h) {
    h.a = archive_read_new();
    if (!h.a) return err("Could not read the archive: out of memory");
    archive_read_support_format_zip(h.a);
    int rc;
    if (!source.path.empty()) {
        auto opened = open_for_reading(source.path);
        if (!opened.ok()) return err("Could not read the archive: " + opened.error_text());
        h.fd = opened.fd.release();
        rc = archive_read_open_fd(h.a, h.fd, kReadBlock);
    } else {
        rc = archive_read_open_memory(h.a, source.bytes.data(), source.bytes.size());
    }
    if (rc != ARCHIVE_OK) return read_error(h.a);
    return {};
}

// The name as the archive means it: UTF-8 when libarchive can give it so,
// else the stored bytes.
std::string entry_name(archive_entry* e) {
    if (const char* u = archive_entry_pathname_utf8(e)) return u;
    if (const char* p = archive_entry_pathname(e)) return p;
    return {};
}

bool is_plain(mode_t type, bool hard_link) { return !hard_link && (type == AE_IFREG || type == AE_IFDIR); }

// Already-compressed audio gains nothing from deflate and costs its time.
bool store_uncompressed(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".mp3" || ext == ".m4a" || ext == ".ogg" || ext == ".flac" || ext == ".aac";
}

}  // namespace

Result<ZipListing> list_zip(const ZipSource& source, std::size_t max_entries) {
    Utf8Locale utf8;
    ReadHandle h;
    if (auto st = open_reader(source, h); !st) return std::move(st).take_error();
    ZipListing listing;
    for (;;) {
        archive_entry* e = nullptr;
        int rc = archive_read_next_header(h.a, &e);
        if (rc == ARCHIVE_EOF) break;
        if (rc < ARCHIVE_WARN) return read_error(h.a);
        ZipEntryInfo info;
        info.name = entry_name(e);
        info.type = archive_entry_filetype(e);
        info.hard_link = archive_entry_hardlink(e) != nullptr;
        if (archive_entry_size_is_set(e)) info.size = archive_entry_size(e);
        listing.entries.push_back(std::move(info));
        if (listing.entries.size() > max_entries) {
            listing.truncated = true;
            break;
        }
    }
    return listing;
}

namespace {

// The system's text when the failure was the system's (a full disk, a file
// too large), else libarchive's; with the system's error number, for the
// caller to tell the condition of the folder unpacked into.
Error unpack_error(archive* disk) {
    const int e = archive_errno(disk);
    if (e == ENOSPC || e == EDQUOT || e == EFBIG || e == EIO) {
        return Error{"Could not unpack the archive: " + os_error_text(e), 0, e};
    }
    return Error{"Could not unpack the archive: " + archive_text(disk, "write failed"), 0, e > 0 ? e : 0};
}

// The body of the unpacking, on a thread of its own. When that thread can
// have a working folder of its own, the archive's names are handed to
// libarchive exactly as written, relative to the destination, with all three
// secure flags; otherwise the names are placed under the destination's real
// path and the two checks that an absolute path would defeat are made here.
Status extract_on_this_thread(const ZipSource& source, const std::string& dest) {
    std::string prefix;
    int flags = ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS;
    if (::unshare(CLONE_FS) == 0 && ::chdir(dest.c_str()) == 0) {
        flags |= ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS;
    } else {
        char* real = ::realpath(dest.c_str(), nullptr);
        if (!real) return err(os_error_text(errno));
        prefix = std::string(real) + "/";
        std::free(real);
    }

    Utf8Locale utf8;
    ReadHandle h;
    if (auto st = open_reader(source, h); !st) return st;
    archive* disk = archive_write_disk_new();
    if (!disk) return err("Could not unpack the archive: out of memory");
    struct DiskGuard {
        archive* a;
        ~DiskGuard() { archive_write_free(a); }
    } guard{disk};
    archive_write_disk_set_options(disk, flags);

    for (;;) {
        archive_entry* e = nullptr;
        int rc = archive_read_next_header(h.a, &e);
        if (rc == ARCHIVE_EOF) break;
        if (rc < ARCHIVE_WARN) return read_error(h.a);
        const mode_t type = archive_entry_filetype(e);
        if (!is_plain(type, archive_entry_hardlink(e) != nullptr)) return err(std::string(kArchiveLinksText));

        const std::string name = entry_name(e);
        if (name.empty()) return err("Could not unpack the archive: an entry has no name");
        if (!prefix.empty()) {
            if (name.front() == '/') return err("Could not unpack the archive: Path is absolute");
            std::string_view rest = name;
            for (;;) {
                auto slash = rest.find('/');
                if (rest.substr(0, slash) == "..") return err("Could not unpack the archive: Path contains '..'");
                if (slash == std::string_view::npos) break;
                rest.remove_prefix(slash + 1);
            }
        }
        archive_entry_copy_pathname(e, (prefix + name).c_str());
        // Modes from outside are not trusted: a folder without search rights
        // could not even be removed again.
        archive_entry_set_perm(e, type == AE_IFDIR ? 0755 : 0644);

        // From here on a warning is a failure: libarchive reports a bad CRC,
        // a truncated entry and a failed or short disk write as warnings, and
        // each leaves a file that is not what the archive holds.
        if (archive_write_header(disk, e) != ARCHIVE_OK) return unpack_error(disk);
        if (type == AE_IFREG) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                rc = archive_read_data_block(h.a, &block, &size, &offset);
                if (rc == ARCHIVE_EOF) break;
                if (rc != ARCHIVE_OK) return read_error(h.a);
                if (archive_write_data_block(disk, block, size, offset) != ARCHIVE_OK) return unpack_error(disk);
            }
        }
        if (archive_write_finish_entry(disk) != ARCHIVE_OK) return unpack_error(disk);
    }
    if (archive_write_close(disk) != ARCHIVE_OK) return unpack_error(disk);
    return {};
}

}  // namespace

Status extract_zip(const ZipSource& source, const std::string& dest) {
    Status result = err("Could not unpack the archive: the unpacking did not run");
    try {
        std::thread worker([&] { result = extract_on_this_thread(source, dest); });
        worker.join();
    } catch (const std::exception& e) {
        return err(std::string("Could not unpack the archive: ") + e.what());
    }
    return result;
}

// ---- Writer ----

namespace {

// Writing the archive failed: libarchive's words, with the system's error
// number where the system refused the write (a full disk), for the caller
// to tell the condition of the folder written into.
Error write_failure(archive* a, const char* fallback) {
    const int e = archive_errno(a);
    return Error{"Could not write the archive: " + archive_text(a, fallback), 0, e > 0 ? e : 0};
}

}  // namespace

ZipWriter::ZipWriter() : buffer_(new char[kCopyBlock]) {}

ZipWriter::~ZipWriter() {
    if (a_) archive_write_free(a_);  // an unfinished file is left for the caller to remove
}

Status ZipWriter::start() {
    a_ = archive_write_new();
    if (!a_) return err("Could not write the archive: out of memory");
    if (archive_write_set_format_zip(a_) != ARCHIVE_OK ||
        archive_write_set_options(a_, "zip:hdrcharset=UTF-8") < ARCHIVE_WARN) {
        return err("Could not write the archive: " + archive_text(a_, "zip format unavailable"));
    }
    return {};
}

Status ZipWriter::open(const std::string& path) {
    auto made = create_fresh_file(path, 0666);
    if (!made) return std::move(made).take_error();
    file_ = std::move(made).value();
    return open_fd(file_.get());
}

Status ZipWriter::open_fd(int fd) {
    if (auto s = start(); !s) return s;
    if (archive_write_open_fd(a_, fd) != ARCHIVE_OK) {
        const int e = archive_errno(a_);
        return e > 0 ? os_error(e) : write_failure(a_, "open failed");
    }
    open_ = true;
    return {};
}

Status ZipWriter::header(const std::string& name, mode_t type, std::int64_t size, std::int64_t mtime) {
    archive_entry* e = archive_entry_new();
    if (!e) return err("Could not write the archive: out of memory");
    archive_entry_set_pathname_utf8(e, name.c_str());
    archive_entry_set_filetype(e, type);
    archive_entry_set_perm(e, type == AE_IFDIR ? 0755 : 0644);
    archive_entry_set_size(e, type == AE_IFDIR ? 0 : size);
    archive_entry_set_mtime(e, static_cast<time_t>(mtime), 0);
    if (type == AE_IFREG && store_uncompressed(name)) archive_write_zip_set_compression_store(a_);
    else archive_write_zip_set_compression_deflate(a_);
    int rc = archive_write_header(a_, e);
    archive_entry_free(e);
    if (rc < ARCHIVE_WARN) return write_failure(a_, "header failed");
    return {};
}

Status ZipWriter::add_folder(const std::string& name, std::int64_t mtime) {
    std::string n = name;
    if (n.empty() || n.back() != '/') n += '/';
    return header(n, AE_IFDIR, 0, mtime);
}

Status ZipWriter::add_bytes(const std::string& name, std::string_view bytes, std::int64_t mtime) {
    if (auto st = header(name, AE_IFREG, static_cast<std::int64_t>(bytes.size()), mtime); !st) return st;
    if (!bytes.empty() && archive_write_data(a_, bytes.data(), bytes.size()) < 0) {
        return write_failure(a_, "write failed");
    }
    return {};
}

Status ZipWriter::add_file(const std::string& name, const std::string& disk_path) {
    auto added = add_file_if_present(name, disk_path);
    if (!added) return std::move(added).take_error();
    if (!*added) return err(os_error_text(ENOENT));
    return {};
}

Result<bool> ZipWriter::add_file_if_present(const std::string& name, const std::string& disk_path) {
    auto opened = open_for_reading(disk_path);
    if (!opened.ok()) {
        if (opened.error == ENOENT) return false;
        return err(opened.error_text());
    }
    if (auto s = add_open_file(name, opened.fd.get(), disk_path); !s) return std::move(s).take_error();
    return true;
}

Status ZipWriter::add_open_file(const std::string& name, int fd, const std::string& disk_path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return err(os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return err(os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    if (auto h = header(name, AE_IFREG, st.st_size, st.st_mtim.tv_sec); !h) return std::move(h).take_error();
    std::int64_t left = st.st_size;
    while (left > 0) {
        ssize_t n = ::read(fd, buffer_.get(), std::min<std::int64_t>(left, kCopyBlock));
        if (n < 0) {
            if (errno == EINTR) continue;
            // A read of the file added, never a write of the archive: told
            // as that read, naming the folder it was read from.
            const int failed = errno;
            return file_read_refusal(os_error(failed), folder_of(disk_path));
        }
        if (n == 0) return err("Could not write the archive: " + disk_path + " changed while it was read");
        if (archive_write_data(a_, buffer_.get(), static_cast<size_t>(n)) < 0) {
            return write_failure(a_, "write failed");
        }
        left -= n;
    }
    return {};
}

Status ZipWriter::close() {
    if (!open_) return err("Could not write the archive: not open");
    open_ = false;
    if (archive_write_close(a_) != ARCHIVE_OK) {
        const int e = archive_errno(a_);
        return e > 0 ? os_error(e) : write_failure(a_, "close failed");
    }
    if (file_.valid()) {
        if (int e = file_.close_checked(); e != 0) return os_error(e);
    }
    return {};
}

}  // namespace nb
