/*
 * Opens, reads, writes and lists files, and reports failures as errno values or text.
 * read_whole_file goes through open_regular_file and open_for_reading down to open_checked_at,
 * which inspects the file through one descriptor before it opens another for use. That step asks
 * the registry of open database files, so a database in use is turned away before a descriptor
 * that could drop its locks exists. The other helpers work on paths, folders and raw descriptors.
 */
#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/database_files.h"
#include "base/os_error.h"

namespace nb {

bool OpenedFile::disk_failed() const {
    return !ok() && refusal.empty() && file_condition(error) == FileCondition::DiskFailed;
}

// The refusal comes first because open_for_reading can leave both an errno and a refusal in one
// result.
std::string OpenedFile::error_text() const { return refusal.empty() ? os_error_text(error) : refusal; }

OpenedFile open_checked(const std::string& path, int flags, OpenRules rules) {
    return open_checked_at(AT_FDCWD, path, flags, rules);
}

// The checks run from the file's status to its kind and its names, and the real open comes last.
// Every early return leaves `fd` invalid, so ok() is false and `error` or `refusal` tells why.
OpenedFile open_checked_at(int dir, const std::string& path, int flags, OpenRules rules) {
    OpenedFile out;
    const int follow = rules.refuse_link ? O_NOFOLLOW : 0;
    // A descriptor opened only to stand for the file reads and writes
    // nothing, and closing it leaves the process's record locks alone.
    Fd probe(::openat(dir, path.c_str(), O_PATH | O_CLOEXEC | follow));
    if (!probe.valid() || ::fstat(probe.get(), &out.st) != 0) {
        out.error = errno;
        return out;
    }
    // With O_PATH, O_NOFOLLOW does not fail on a link but opens the link itself, so the refusal
    // has to be made here, with the errno a normal open would give.
    if (S_ISLNK(out.st.st_mode)) {
        out.error = ELOOP;
        return out;
    }
    // Asked ahead of the kind and the names, so a database in use gets this text even when it also
    // has hard links.
    if (is_open_database_file(out.st.st_dev, out.st.st_ino)) {
        out.refusal = kOpenDatabaseFileText;
        return out;
    }
    if (rules.regular_only && !S_ISREG(out.st.st_mode)) {
        out.error = S_ISDIR(out.st.st_mode) ? EISDIR : EINVAL;
        return out;
    }
    // Folders are exempt, as their link count commonly exceeds one through their subfolders.
    if (rules.refuse_other_names && !S_ISDIR(out.st.st_mode) && out.st.st_nlink > 1) {
        out.refusal = kOtherNamesText;
        return out;
    }
    // A probe numbered 7 is reopened as "/proc/self/fd/7". `follow` is left out of this open
    // because that entry is itself a link and O_NOFOLLOW would refuse it.
    const std::string self = "/proc/self/fd/" + std::to_string(probe.get());
    Fd fd(::open(self.c_str(), flags | O_CLOEXEC));
    if (!fd.valid() && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
        // Without /proc the name is opened again, and must still stand for
        // the file looked at.
        fd.reset(::openat(dir, path.c_str(), flags | O_CLOEXEC | follow));
        struct stat opened {};
        if (fd.valid() && (::fstat(fd.get(), &opened) != 0 || opened.st_dev != out.st.st_dev ||
                           opened.st_ino != out.st.st_ino)) {
            // Closing a database in use, whatever the name it came by, would
            // drop SQLite's locks on it: its descriptor stays open instead.
            if (is_open_database_file(opened.st_dev, opened.st_ino)) (void)fd.release();
            fd.reset();
            out.refusal = "The file changed while it was opened";
            return out;
        }
    }
    if (!fd.valid()) {
        out.error = errno;
        return out;
    }
    out.fd = std::move(fd);
    return out;
}

OpenedFile open_for_reading(const std::string& path, OpenRules rules) {
    rules.regular_only = true;
    OpenedFile opened = open_checked(path, O_RDONLY | O_NONBLOCK, rules);
    if (!opened.ok()) {
        // The kind check gives EINVAL for a pipe or a device, which gets a clearer text here; a
        // folder keeps EISDIR and the system's own text.
        if (opened.error == EINVAL && opened.refusal.empty()) opened.refusal = kNotRegularFileText;
        return opened;
    }
    // The file looked at is the file opened (see open_checked); the
    // descriptor is asked too, as nothing but a regular file is ever read.
    struct stat st {};
    if (::fstat(opened.fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        opened.fd.reset();
        opened.refusal = kNotRegularFileText;
        return opened;
    }
    // Regular files never block; clearing the flag keeps reads plain.
    const int flags = ::fcntl(opened.fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(opened.fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return opened;
}

Result<Fd> open_regular_file(const std::string& path, struct stat* st_out) {
    auto opened = open_for_reading(path);
    if (!opened.ok()) return err(opened.error_text());
    // Written only on success; a failed open leaves the caller's struct untouched.
    if (st_out) *st_out = opened.st;
    return std::move(opened.fd);
}

Result<std::string> read_whole_file(const std::string& path) {
    struct stat st {};
    auto fd = open_regular_file(path, &st);
    if (!fd) return std::move(fd).take_error();
    std::string out;
    // The size is only a hint for the allocation. The loop reads until read gives 0, so a file
    // that grew or reports size 0 still comes back whole.
    out.reserve(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0));
    char buf[kFileChunk];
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

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // After a short write only the rest is tried again: 10 bytes of which 4 were taken leave
        // 6.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

Result<std::vector<std::string>> sorted_folder_names(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return err(os_error_text(errno));
    std::vector<std::string> names;
    // readdir gives null both at the end and on failure, and only errno tells them apart. It is
    // cleared before each call, as storing a name may change it, and saved before closedir can
    // overwrite it.
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
        errno = 0;
    }
    int e = errno;
    ::closedir(d);
    if (e != 0) return err(os_error_text(e));
    std::sort(names.begin(), names.end());
    return names;
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool file_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string join_dir(const std::string& base, std::string_view rel) {
    // An empty base adds no separator, so a relative path stays relative; "/a" and "/a/" with "b"
    // both give "/a/b".
    if (base.empty()) return std::string(rel);
    if (base.back() == '/') return base + std::string(rel);
    return base + "/" + std::string(rel);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void sync_folder(const std::string& folder) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

}  // namespace nb
