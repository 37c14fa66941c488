#include "platform/file_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/fd.h"
#include "support/test_support.h"

namespace {

// A file of `bytes` written through to the disk and then dropped from the
// system's file cache, as after a restart.
void write_cold_file(const std::string& path, std::size_t bytes) {
    std::vector<char> data(bytes);
    for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>(i * 31 + 7);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ASSERT_EQ(::fdatasync(fd), 0);
    ASSERT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
    ::close(fd);
}

// The share of the file's pages in the system's file cache.
double cached_share(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    void* map = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return -1;
    const long page = ::sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> in((static_cast<std::size_t>(size) + page - 1) / page);
    const int rc = ::mincore(map, static_cast<std::size_t>(size), in.data());
    ::munmap(map, static_cast<std::size_t>(size));
    if (rc != 0) return -1;
    std::size_t cached = 0;
    for (unsigned char c : in) cached += c & 1;
    return static_cast<double>(cached) / static_cast<double>(in.size());
}

// read_file_ahead through a descriptor of the test's own file.
std::uintmax_t read_ahead(const std::string& path, std::uintmax_t most) {
    const nb::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return nb::platform::read_file_ahead(fd.get(), most);
}

TEST(ReadFileAhead, BringsTheWholeFileIntoTheCacheOnlyWhenItFits) {
    // Not a whole number of reads, so that the partial one is read too.
    constexpr std::size_t kBytes = (9u << 20) + 123;
    struct Case {
        const char* label;
        std::uintmax_t most;
        std::uintmax_t read;
    };
    const Case cases[] = {
        {"room for it", kBytes, kBytes},
        {"room to spare", std::uintmax_t{1} << 40, kBytes},
        {"one byte short", kBytes - 1, 0},
    };
    for (const Case& c : cases) {
        nb::test::TempDir dir;
        const std::string path = dir.file("library.db");
        ASSERT_NO_FATAL_FAILURE(write_cold_file(path, kBytes));
        const double before = cached_share(path);
        ASSERT_GE(before, 0.0) << c.label;
        if (before > 0.5) GTEST_SKIP() << "this file system keeps a file's pages in the cache when asked to drop them";
        EXPECT_EQ(read_ahead(path, c.most), c.read) << c.label;
        if (c.read > 0) {
            // A busy machine may take a few pages back from the cache at once
            // (for another process's memory, or a container's limit): most of
            // the file is there, where less than half was before.
            EXPECT_GE(cached_share(path), 0.9) << c.label;
        } else {
            EXPECT_LT(cached_share(path), 0.5) << c.label;
        }
    }
}

// Bytes this process has read through read calls, from the cache or not.
std::uintmax_t bytes_read_by_process() {
    std::FILE* f = std::fopen("/proc/self/io", "re");
    if (!f) return 0;
    unsigned long long rchar = 0;
    char line[128];
    while (std::fgets(line, sizeof line, f)) {
        if (std::sscanf(line, "rchar: %llu", &rchar) == 1) break;
    }
    std::fclose(f);
    return rchar;
}

TEST(ReadFileAhead, PassesOverWhatIsAlreadyInTheCache) {
    constexpr std::size_t kBytes = 12u << 20;
    nb::test::TempDir dir;
    const std::string path = dir.file("library.db");
    ASSERT_NO_FATAL_FAILURE(write_cold_file(path, kBytes));
    if (bytes_read_by_process() == 0) GTEST_SKIP() << "the system does not count a process's reads";
    ASSERT_EQ(read_ahead(path, kBytes), kBytes);
    ASSERT_EQ(cached_share(path), 1.0);
    const std::uintmax_t before = bytes_read_by_process();
    EXPECT_EQ(read_ahead(path, kBytes), kBytes);
    EXPECT_LT(bytes_read_by_process() - before, kBytes / 4) << "read again though in the cache";
}

TEST(ReadFileAhead, ReadsNothingOfAFileNotThereOrNotAFile) {
    nb::test::TempDir dir;
    EXPECT_EQ(read_ahead(dir.file("missing.db"), std::uintmax_t{1} << 40), 0u);
    EXPECT_EQ(read_ahead(dir.path(), std::uintmax_t{1} << 40), 0u);
}

TEST(AvailableMemory, IsWhatTheSystemReports) {
    // Some memory is always available to a running test, and never more than
    // the machine has.
    const std::uintmax_t available = nb::platform::available_memory();
    const auto total = static_cast<std::uintmax_t>(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE);
    EXPECT_GT(available, 0u);
    EXPECT_LE(available, total);
}

}  // namespace
