#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/database_files.h"
#include "base/os_error.h"

namespace nb {

Result<Fd> open_regular_file(const std::string& path, struct stat* st_out) {
    if (is_open_database_file(path)) return err(kOpenDatabaseFileText);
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
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

Result<std::vector<std::string>> sorted_folder_names(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return err(os_error_text(errno));
    std::vector<std::string> names;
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

std::string join_dir(const std::string& base, std::string_view rel) {
    if (base.empty()) return std::string(rel);
    if (base.back() == '/') return base + std::string(rel);
    return base + "/" + std::string(rel);
}

}  // namespace nb
