#include "base/new_files.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/files.h"
#include "base/os_error.h"
#include "base/work_lock.h"

namespace nb {

namespace {

// Writes everything and forces it to the disk before the file is renamed,
// so a crash never leaves the name on a half-written file.
Status fill_and_close(Fd& fd, std::string_view bytes) {
    if (int e = write_all(fd.get(), bytes); e != 0) return os_error(e);
    if (::fsync(fd.get()) != 0) return os_error(errno);
    if (int e = fd.close_checked(); e != 0) return os_error(e);
    return {};
}

// Renames the finished temporary file into place; the temporary file goes
// on any failure.
Status put_in_place(Status filled, const std::string& temp, const std::string& path) {
    if (!filled) {
        ::unlink(temp.c_str());
        return filled;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        return os_error(e);
    }
    sync_folder(folder_of(path));
    return {};
}

struct TempFile {
    Fd fd;
    std::string path;
};

// A new file beside `path` under a short name of its own (see
// create_work_file): a name built on `path` would be longer than it, and a
// file whose own name is near the system's limit could never be replaced.
Result<TempFile> create_temp_beside(const std::string& path, mode_t mode) {
    auto made = create_work_file(folder_of(path), "tmp", mode);
    if (!made) return std::move(made).take_error();
    return TempFile{std::move(made->fd), std::move(made->path)};
}

// Copies what is left of `from` to `to` and flushes it.
Status copy_and_sync(int from, int to) {
    constexpr std::size_t kChunk = 1 << 20;
    std::unique_ptr<char[]> buf(new char[kChunk]);
    for (;;) {
        const ssize_t n = ::read(from, buf.get(), kChunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error(errno);
        if (n == 0) break;
        if (int e = write_all(to, std::string_view(buf.get(), static_cast<std::size_t>(n))); e != 0) {
            return os_error(e);
        }
    }
    if (::fsync(to) != 0) return os_error(errno);
    return {};
}

Status copy_and_close(int from, Fd& to) {
    Status copied = copy_and_sync(from, to.get());
    const int closed = to.close_checked();
    if (copied && closed != 0) return os_error(closed);
    return copied;
}

}  // namespace

Result<Fd> create_fresh_file(const std::string& path, mode_t mode) {
    // Another writer may put an entry back between the removal and the
    // open; a few rounds settle it or give up.
    for (int attempt = 0; attempt < 8; ++attempt) {
        Fd fd(::open(path.c_str(), kNewFileFlags, mode));
        if (fd.valid()) return fd;
        if (errno != EEXIST) return os_error(errno);
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_error(errno);
    }
    return os_error(EEXIST);
}

Status write_new_file(const std::string& path, std::string_view bytes, mode_t mode) {
    Fd fd(::open(path.c_str(), kNewFileFlags, mode));
    if (!fd.valid()) return os_error(errno);
    Status filled = fill_and_close(fd, bytes);
    if (!filled) ::unlink(path.c_str());
    return filled;
}

Status replace_file_via(const std::string& temp, const std::string& path, std::string_view bytes, mode_t mode) {
    auto fd = create_fresh_file(temp, mode);
    if (!fd) return std::move(fd).take_error();
    return put_in_place(fill_and_close(*fd, bytes), temp, path);
}

Status replace_file(const std::string& path, std::string_view bytes, mode_t mode) {
    auto temp = create_temp_beside(path, mode);
    if (!temp) return std::move(temp).take_error();
    return put_in_place(fill_and_close(temp->fd, bytes), temp->path, path);
}

Status copy_to_new_file(const std::string& from, const std::string& to) {
    struct stat st {};
    auto in = open_regular_file(from, &st);
    if (!in) return std::move(in).take_error();
    Fd out(::open(to.c_str(), kNewFileFlags, st.st_mode & 0777));
    if (!out.valid()) return os_error(errno);
    Status copied = copy_and_close(in->get(), out);
    if (!copied) ::unlink(to.c_str());
    return copied;
}

Status replace_with_copy(const std::string& from, const std::string& to) {
    struct stat st {};
    auto in = open_regular_file(from, &st);
    if (!in) return std::move(in).take_error();
    auto temp = create_temp_beside(to, st.st_mode & 0777);
    if (!temp) return std::move(temp).take_error();
    return put_in_place(copy_and_close(in->get(), temp->fd), temp->path, to);
}

Status make_new_folder(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) != 0) return os_error(errno);
    return {};
}

namespace {

// A link refused for what the file system is, not for what stands at the
// name: FAT and exFAT, some network and FUSE file systems give a file one
// name only.
bool no_second_names(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK || error == EXDEV;
}

}  // namespace

int place_without_replacing(const std::string& from, const std::string& to, Naming how) {
    if (how == Naming::second_name) {
        if (::link(from.c_str(), to.c_str()) == 0) return 0;
        if (!no_second_names(errno)) return errno;
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    // Without it: a second name, then the first one goes.
    if (how == Naming::moved) {
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return 0;
        }
        if (!no_second_names(errno)) return errno;
    }
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace nb
