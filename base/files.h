#pragma once
// Small file helpers. Failures carry the system's own text (see os_error.h).
#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.h"
#include "base/result.h"

namespace nb {

// The chunk in which files are streamed.
inline constexpr std::size_t kFileChunk = 1 << 16;

// What an open refuses besides a database file in use (see database_files.h).
struct OpenRules {
    // A symbolic link at the path is refused rather than followed.
    bool refuse_link = false;
    // A file with more than one name is refused: where the program expects
    // a file it made itself, a second name (a hard link) makes it another
    // file altogether, the library's database among them.
    bool refuse_other_names = false;
    // Anything but a regular file is refused before it is opened: opening a
    // device or a pipe can itself do something.
    bool regular_only = false;
};

struct OpenedFile {
    Fd fd;                // valid once opened
    struct stat st {};    // the file's status, when it could be looked at
    int error = 0;        // the system's errno when it could not be opened
    std::string refusal;  // why it was refused, when it was
    bool ok() const { return fd.valid(); }
    // The disk failed the open (EIO, as a network share that went away
    // fails it): a read of the file that failed, told as each such read is,
    // never as a file that is missing or refused.
    bool disk_failed() const;
    std::string error_text() const;
};

// The refusal of a file with other names.
inline constexpr const char* kOtherNamesText = "The file has other names (hard links), so it was left alone";

// Opens an existing file with `flags` (O_CLOEXEC is added). The file is
// first looked at through a descriptor that takes no part in record locks,
// and the open is made through that descriptor, so the file checked is the
// file opened whatever its name comes to stand for meanwhile.
OpenedFile open_checked(const std::string& path, int flags, OpenRules rules = {});
// The same for `name` under the folder open as `dir` (or AT_FDCWD).
OpenedFile open_checked_at(int dir, const std::string& name, int flags, OpenRules rules = {});

// The refusal of what is not a regular file.
inline constexpr const char* kNotRegularFileText = "Not a regular file";

// Opens an existing regular file for reading, as every read of a file in
// the program's folders does: anything else is refused before it is opened
// and the open itself never waits, so a name swapped for a pipe or a device
// meanwhile cannot hold the reader (and whatever lock it holds) for good.
// A folder gives EISDIR, anything else but a regular file kNotRegularFileText.
OpenedFile open_for_reading(const std::string& path, OpenRules rules = {});

// Opens an existing file for reading; a folder or anything else that is not
// a regular file (a pipe would block the worker, a device could be endless)
// is refused, and so is a database file in use (see database_files.h). `st_out`, when given, receives the file's status.
Result<Fd> open_regular_file(const std::string& path, struct stat* st_out = nullptr);

// The whole content of a regular file.
Result<std::string> read_whole_file(const std::string& path);

// Writes every byte, retrying short and interrupted writes. 0 or the errno of
// the failing write.
int write_all(int fd, std::string_view bytes);

// Whether the path names a regular file, following symbolic links.
bool is_regular_file(const std::string& path);

// Whether anything at all is at the path (a file, a folder, anything),
// following symbolic links.
bool file_exists(const std::string& path);

// `rel` under the folder `base`, with one separator between them.
std::string join_dir(const std::string& base, std::string_view rel);

// The folder a path lies in: "." for a bare name, "/" for one under the root.
std::string folder_of(const std::string& path);

// Whether two looks at names found the one file (its device and inode).
bool same_file(const struct stat& a, const struct stat& b);

// Forces the folder's entries to the disk, so that a name just given by a
// rename survives a crash as the file's content does; quietly nothing when
// the folder cannot be opened.
void sync_folder(const std::string& folder);

// The names in a folder ("." and ".." left out) sorted by their bytes, so
// that whatever walks it does so in the same order every time.
Result<std::vector<std::string>> sorted_folder_names(const std::string& dir);

}  // namespace nb
