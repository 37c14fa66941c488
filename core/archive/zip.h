#pragma once
// Zip archives read and written in the process with libarchive.
//
// Reading is for archives that come from outside: only the zip format is
// accepted, names are checked before anything is written, and unpacking
// writes regular files and folders only, with libarchive's secure flags, so
// a crafted archive can neither leave its folder nor plant a link.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.h"
#include "base/result.h"

struct archive;

namespace nb {

// Where an archive is read from: a file (opened again for every pass) or
// bytes already in memory. Exactly one is used: the path when it is set.
struct ZipSource {
    std::string path;
    std::string_view bytes;
};

struct ZipEntryInfo {
    std::string name;  // the entry's name as UTF-8 where the archive says so, else its raw bytes
    mode_t type = 0;   // S_IFREG, S_IFDIR, S_IFLNK, ...
    bool hard_link = false;
    std::int64_t size = -1;  // the unpacked size its headers state; -1 when they state none
};

struct ZipListing {
    std::vector<ZipEntryInfo> entries;  // in archive order, at most max_entries + 1
    bool truncated = false;             // listing stopped after max_entries + 1 entries
};

// Reads the entry headers (no data is unpacked). Stops after max_entries + 1
// entries, which is enough to tell that there are too many. Errors:
// "Could not read the archive: " followed by the system's or libarchive's text.
Result<ZipListing> list_zip(const ZipSource& source, std::size_t max_entries);

// Unpacks every entry into `dest` (which must exist). The work runs on a
// helper thread with a working folder of its own (unshare(CLONE_FS)), so the
// names reach libarchive as written, relative to `dest`, and its secure flags
// (no "..", no absolute names, nothing through a link) judge them as they are.
// Any entry that is not a regular file or a folder ends the unpacking with
// "Archive contains links or special files"; a refused name gives
// "Could not unpack the archive: " and libarchive's reason, and a write the
// system refused carries its error number.
Status extract_zip(const ZipSource& source, const std::string& dest);

inline constexpr std::string_view kArchiveLinksText = "Archive contains links or special files";

// Writes a zip file entry by entry. Names are UTF-8 and flagged as such.
// Already-compressed audio is stored; everything else is deflated. A write
// the system refused fails with its error number (os_error.h), for the
// caller to tell the condition of the folder written into; a file added that
// cannot be read fails without one.
class ZipWriter {
public:
    ZipWriter();
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Creates (replacing) the zip file at `path`: a new file, never one
    // written through a link standing there.
    Status open(const std::string& path);
    // Writes into a file already open for writing; the caller keeps and
    // closes the descriptor.
    Status open_fd(int fd);
    // A folder entry; a trailing "/" is added.
    Status add_folder(const std::string& name, std::int64_t mtime);
    Status add_bytes(const std::string& name, std::string_view bytes, std::int64_t mtime);
    // The content of a regular file on disk (links are followed).
    Status add_file(const std::string& name, const std::string& disk_path);
    // The same, except that a file no longer there adds nothing and gives
    // false (the archive stays whole).
    Result<bool> add_file_if_present(const std::string& name, const std::string& disk_path);
    // The content of the regular file open as `fd` (read from where it
    // stands); `disk_path` names it in errors.
    Status add_open_file(const std::string& name, int fd, const std::string& disk_path);
    // Writes the central directory and closes the file (one of open's own).
    Status close();

private:
    Status start();
    Status header(const std::string& name, mode_t type, std::int64_t size, std::int64_t mtime);
    archive* a_ = nullptr;
    bool open_ = false;
    std::unique_ptr<char[]> buffer_;
    Fd file_;  // the file open made
};

}  // namespace nb
