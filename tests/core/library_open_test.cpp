// What stands beside the library, and how long its paths are, decide
// whether it can be opened: a start that cannot open it says why.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/core_state.h"
#include "core/paths.h"
#include "support/library_files.h"
#include "support/test_support.h"

namespace nb {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;
using test::TempDir;

// A library with a sound's row, written in WAL mode, then closed.
void make_library(const AppPaths& paths) {
    auto core = create_core_state(paths);
    ASSERT_TRUE(core) << core.error();
    ASSERT_TRUE((*core)->db.exec("INSERT INTO sounds (name, filename, filepath, category) VALUES ('a', 'a.mp3', '/x/a.mp3', 'Foley')"));
}

// A link or a pipe planted at one of the files SQLite opens beside the
// library is refused before the library is opened, and whatever it leads to
// keeps every byte.
TEST(LibraryOpen, APlantedLinkOrPipeBesideTheLibraryIsRefusedAndNothingOutsideIsWritten) {
    struct Case {
        const char* suffix;
        const char* kind;  // "hard", "symbolic", "pipe"
        const char* reason;
    };
    const Case cases[] = {
        {"-wal", "hard", "a hard link"},       {"-shm", "hard", "a hard link"},
        {"-journal", "hard", "a hard link"},   {"-wal", "symbolic", "a symbolic link"},
        {"-shm", "symbolic", "a symbolic link"}, {"-wal", "pipe", "not a plain file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " at " + c.suffix);
        TempDir root;
        const AppPaths paths = app_paths_for_root(root.file("nimbrel"));
        make_library(paths);
        const std::string outside = root.file("outside.bin");
        std::string bytes;
        for (int i = 0; i < 8192; ++i) bytes += static_cast<char>('a' + i % 26);
        test::write_file(outside, bytes);
        const std::string planted = paths.db_path + c.suffix;
        ::unlink(planted.c_str());
        if (std::string(c.kind) == "hard") ASSERT_EQ(::link(outside.c_str(), planted.c_str()), 0);
        if (std::string(c.kind) == "symbolic") ASSERT_EQ(::symlink(outside.c_str(), planted.c_str()), 0);
        if (std::string(c.kind) == "pipe") ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0);

        auto core = create_core_state(paths);
        if (core) {
            // Where it was opened anyway, a write shows where its log goes.
            (void)(*core)->db.exec("UPDATE sounds SET is_favorite = 1");
            core = err("opened");
        }
        EXPECT_NE(core.error().find(planted + " is " + c.reason), std::string::npos) << core.error();
        EXPECT_EQ(test::read_file(outside), bytes) << "the file outside was written";
    }
}

// A folder made of names of 100 bytes until its path has `length` bytes.
std::string long_folder(const std::string& base, std::size_t length) {
    std::string path = base;
    while (path.size() < length) {
        path += "/" + std::string(std::min<std::size_t>(100, length - path.size() - 1), 'd');
        fs::create_directories(path);
    }
    return path;
}

// A path SQLite would refuse for its length is named as too long, whether it
// is the library's own or a copy's in the temporary folder.
TEST(LibraryOpen, APathTooLongForSqliteIsNamed) {
    struct Case {
        const char* what;
        std::function<std::string(const TempDir& dir, std::string& expected)> start;
    };
    const Case cases[] = {
        {"the library's path",
         [](const TempDir& dir, std::string& expected) {
             const AppPaths paths = app_paths_for_root(long_folder(dir.path(), 520 - 16));
             expected = "The database path " + paths.db_path + " is too long";
             auto core = create_core_state(paths);
             return core ? std::string("opened") : core.error();
         }},
        {"the temporary folder, where a library with a log and no shared memory is looked at",
         [](const TempDir& dir, std::string& expected) {
             const AppPaths paths = app_paths_for_root(dir.file("nimbrel"));
             {
                 // Copied while its log is in use: the log without its shared memory.
                 const AppPaths source = app_paths_for_root(dir.file("source"));
                 auto core = create_core_state(source);
                 if (!core) return core.error();
                 (void)(*core)->db.exec("INSERT INTO sounds (name, filename, filepath, category) VALUES ('a', 'a.mp3', '/x', 'Foley')");
                 fs::create_directories(paths.data_dir);
                 fs::copy_file(source.db_path, paths.db_path);
                 fs::copy_file(source.db_path + "-wal", paths.db_path + "-wal");
             }
             const std::string temp = long_folder(dir.file("tmp"), 490);
             EnvGuard tmpdir("TMPDIR", temp);
             expected = "The temporary folder " + temp + " (TMPDIR) is too long";
             auto core = create_core_state(paths);
             return core ? std::string("opened") : core.error();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string expected;
        const std::string answer = c.start(dir, expected);
        EXPECT_NE(answer.find(expected), std::string::npos) << answer;
    }
}

}  // namespace
}  // namespace nb
