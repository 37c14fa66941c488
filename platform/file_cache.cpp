/*
 * Warms the system's file cache with a database file, so that later readers find its pages in
 * memory. start_reading_ahead hands the work to a detached thread, which allows half of the
 * available memory as the size limit and goes through the file in 4 MiB pieces. The thread shares
 * ownership of the file object, so the descriptor outlives the read.
 */
#include "platform/file_cache.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace nb::platform {

namespace {

// Large enough that the disk reads at its full rate, small enough that a
// search's own small reads are not queued behind much of it.
constexpr std::size_t kReadSize = 4u << 20;

}  // namespace

// The first matching line gives kibibytes: 8000000 becomes 8192000000 bytes. Without the file or
// the line the answer is 0, and then start_reading_ahead's limit lets no file with content be
// read.
std::uintmax_t available_memory() {
    std::FILE* f = std::fopen("/proc/meminfo", "re");
    if (!f) return 0;
    std::uintmax_t kib = 0;
    char line[128];
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long value = 0;
        if (std::sscanf(line, "MemAvailable: %llu kB", &value) == 1) {
            kib = value;
            break;
        }
    }
    std::fclose(f);
    return kib * 1024;
}

std::uintmax_t read_file_ahead(int fd, std::uintmax_t most) {
    if (fd < 0) return 0;
    std::uintmax_t done = 0;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) <= most) {
        const auto size = static_cast<std::uintmax_t>(st.st_size);
        (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        // Parts already in the cache (a second start) are passed over
        // rather than copied again.
        void* map = size > 0 ? ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        std::vector<unsigned char> resident(kReadSize / page + 1);
        // mincore needs a page-aligned address. After a short read `at` may not give one; the call
        // then fails and the piece is simply read. A last piece of 10000 bytes covers 3 pages of
        // 4096.
        const auto in_cache = [&](std::uintmax_t at, std::size_t want) {
            if (map == MAP_FAILED) return false;
            if (::mincore(static_cast<char*>(map) + at, want, resident.data()) != 0) return false;
            const std::size_t pages = (want + page - 1) / page;
            return std::all_of(resident.begin(), resident.begin() + static_cast<std::ptrdiff_t>(pages),
                               [](unsigned char c) { return (c & 1) != 0; });
        };
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[kReadSize]);
        while (buffer && done < size) {
            const auto want = static_cast<std::size_t>(std::min<std::uintmax_t>(kReadSize, size - done));
            if (in_cache(done, want)) {
                done += want;
                continue;
            }
            // pread leaves the shared descriptor's position alone; 0 means the file has become
            // shorter, which ends the loop.
            const ssize_t n = ::pread(fd, buffer.get(), want, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::uintmax_t>(n);
        }
        if (map != MAP_FAILED) ::munmap(map, static_cast<std::size_t>(size));
    }
    return done;
}

void start_reading_ahead(std::shared_ptr<const OpenDatabaseFile> file, std::function<void()> done) {
    if (file) {
        try {
            // `done` is copied, not moved, so it can still be called below when the thread cannot
            // be started.
            std::thread([file, done]() mutable {
                (void)read_file_ahead(file->fd.get(), available_memory() / 2);
                file.reset();
                if (done) done();
            }).detach();
            return;
        } catch (const std::system_error&) {
            // No thread to be had: the searches read what they need themselves.
        }
    }
    if (done) done();
}

}  // namespace nb::platform
