// What stands beside the library, and how long its paths are, decide
// whether it can be opened: a start that cannot open it says why.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "core/core_state.h"
#include "core/paths.h"
#include "support/library_files.h"
#include "support/other_user.h"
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
// keeps every byte. The advice loses nothing: the log and the journal hold
// saved changes, so neither is ever to be moved or deleted.
TEST(LibraryOpen, APlantedLinkOrPipeBesideTheLibraryIsRefusedAndNothingOutsideIsWritten) {
    struct Case {
        const char* suffix;
        const char* kind;  // "hard", "symbolic", "dangling", "pipe"
        const char* text;  // what the refusal says after the planted name
    };
    const Case cases[] = {
        {"-wal", "hard",
         " holds the library's latest saved changes, and is a hard link to a file with another name too, which the "
         "library would write through. It was left as it is: to open the library with what it holds, remove the "
         "file's other name and keep this one."},
        {"-journal", "hard",
         " holds what the library needs to undo a change that was cut short, and is a hard link to a file with "
         "another name too, which the library would write through. It was left as it is: to open the library with "
         "what it holds, remove the file's other name and keep this one."},
        {"-shm", "hard",
         " is a hard link to a file with another name too, which the library would write through. It was left as "
         "it is. It holds nothing the library keeps: remove its other name, or this one, to open the library."},
        {"-wal", "symbolic",
         " is a symbolic link, which the library would write through. It was left as it is. The file it leads to "
         "may hold the library's latest saved changes: replace the link with a copy of that file to open the "
         "library with what it holds."},
        {"-wal", "dangling",
         " is a symbolic link, which the library would write through. It was left as it is. It leads to no file, "
         "so it holds nothing: remove the link to open the library."},
        {"-shm", "symbolic",
         " is a symbolic link, which the library would write through. It was left as it is. It holds nothing the "
         "library keeps: remove the link to open the library."},
        {"-wal", "pipe",
         " is a pipe, which the library would write through. It was left as it is. It holds nothing of the "
         "library's, so removing it loses nothing: remove it to open the library."},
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
        const std::string kind = c.kind;
        if (kind == "hard") ASSERT_EQ(::link(outside.c_str(), planted.c_str()), 0);
        if (kind == "symbolic") ASSERT_EQ(::symlink(outside.c_str(), planted.c_str()), 0);
        if (kind == "dangling") ASSERT_EQ(::symlink(root.file("nothing").c_str(), planted.c_str()), 0);
        if (kind == "pipe") ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0);

        auto core = create_core_state(paths);
        if (core) {
            // Where it was opened anyway, a write shows where its log goes.
            (void)(*core)->db.exec("UPDATE sounds SET is_favorite = 1");
            core = err("opened");
        }
        EXPECT_NE(core.error().find(planted + c.text), std::string::npos) << core.error();
        EXPECT_EQ(test::read_file(outside), bytes) << "the file outside was written";
        EXPECT_FALSE(fs::exists(root.file("nothing"))) << "the link was followed";
    }
}

// A run killed while the library's latest changes lie in its log, whose
// file then gets a second name (a copy of the folder made with hard links,
// or the log moved elsewhere behind a link): the refusal's advice, followed,
// opens the library with every change saved.
TEST(LibraryOpen, TheAdviceForACrashLeftLogWithAnotherNameKeepsEverySavedChange) {
    struct Case {
        const char* what;
        std::function<void(const std::string& log, const std::string& elsewhere)> plant;
        const char* advice;
        std::function<void(const std::string& log, const std::string& elsewhere)> follow;
    };
    const Case cases[] = {
        {"a second name",
         [](const std::string& log, const std::string& elsewhere) {
             ASSERT_EQ(::link(log.c_str(), elsewhere.c_str()), 0);
         },
         "remove the file's other name and keep this one",
         [](const std::string&, const std::string& elsewhere) { ASSERT_EQ(::unlink(elsewhere.c_str()), 0); }},
        {"moved elsewhere behind a link",
         [](const std::string& log, const std::string& elsewhere) {
             ASSERT_EQ(::rename(log.c_str(), elsewhere.c_str()), 0);
             ASSERT_EQ(::symlink(elsewhere.c_str(), log.c_str()), 0);
         },
         "replace the link with a copy of that file",
         [](const std::string& log, const std::string& elsewhere) {
             fs::copy_file(elsewhere, log + ".copy");
             ASSERT_EQ(::rename((log + ".copy").c_str(), log.c_str()), 0);
         }},
    };
    constexpr int kFavourites = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        const AppPaths paths = app_paths_for_root(root.file("nimbrel"));
        make_library(paths);
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            auto core = create_core_state(paths);
            bool saved = static_cast<bool>(core);
            for (int i = 0; saved && i < kFavourites; ++i) {
                std::lock_guard<std::mutex> lock((*core)->db_mutex);
                auto st = (*core)->db.exec(
                    "INSERT INTO sounds (name, filename, filepath, category, is_favorite) VALUES ('f" +
                    std::to_string(i) + "', 'f" + std::to_string(i) + ".mp3', '/x/f" + std::to_string(i) +
                    ".mp3', 'Foley', 1)");
                if (!st) std::fprintf(stderr, "%s\n", st.error().c_str());
                saved = static_cast<bool>(st);
            }
            if (!core) std::fprintf(stderr, "%s\n", core.error().c_str());
            ::kill(::getpid(), saved ? SIGKILL : SIGTERM);  // killed with the changes in the log
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer could not save";
        const std::string log = paths.db_path + "-wal";
        ASSERT_GT(fs::file_size(log), 0u) << "the changes are not in the log";
        const std::string elsewhere = root.file("elsewhere-wal");
        c.plant(log, elsewhere);

        auto refused = create_core_state(paths);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find(c.advice), std::string::npos) << refused.error();
        c.follow(log, elsewhere);

        auto core = create_core_state(paths);
        ASSERT_TRUE(core) << core.error();
        std::lock_guard<std::mutex> lock((*core)->db_mutex);
        auto count = (*core)->db.prepare("SELECT COUNT(*) FROM sounds WHERE is_favorite = 1");
        ASSERT_TRUE(count);
        auto row = count->step();
        ASSERT_TRUE(row && *row);
        EXPECT_EQ(count->column_int64(0), kFavourites);
    }
}

// Another program switched the library to a rollback journal, and a writer
// of its was killed in the middle of a change big enough to reach the file:
// the journal left beside it holds what undoes that change. The start rolls
// it back, as any program opening the file to write does, and opens the
// library with every committed change and none of the cut one. A user who
// cannot write the file is told so, and the journal is left for a start
// that can.
TEST(LibraryOpen, ALibraryInRollbackModeWithAJournalLeftByAKilledWriterOpensWithItsCommittedChanges) {
    struct Case {
        const char* what;
        bool first_by_a_user_who_cannot_write;
    };
    const Case cases[] = {{"started by its user", false}, {"started first by a user who cannot write it", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        const AppPaths paths = app_paths_for_root(root.file("nimbrel"));
        const std::string journal = paths.db_path + "-journal";
        make_library(paths);
        {
            auto other = Database::open(paths.db_path);
            ASSERT_TRUE(other) << other.error();
            ASSERT_TRUE(other->exec("PRAGMA journal_mode = DELETE"));
        }
        ASSERT_FALSE(fs::exists(paths.db_path + "-wal"));
        constexpr int kCommitted = 5;
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            auto db = Database::open(paths.db_path);
            bool done = static_cast<bool>(db) && db->exec("PRAGMA cache_size = 10");
            for (int i = 0; done && i < kCommitted; ++i) {
                const std::string n = std::to_string(i);
                done = static_cast<bool>(
                    db->exec("INSERT INTO sounds (name, filename, filepath, category) VALUES ('saved " + n + "', 's" +
                             n + ".mp3', '/x/s" + n + ".mp3', 'Foley')"));
            }
            // More pages than the cache holds: the change reaches the file itself.
            done = done && db->exec("BEGIN") && db->exec("UPDATE sounds SET name = 'cut short'") &&
                   db->exec("WITH RECURSIVE n(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM n WHERE v < 200) "
                            "INSERT INTO sounds (name, filename, filepath, category, description) "
                            "SELECT 'cut short', 'c' || v, '/x/c' || v, 'Foley', hex(randomblob(2000)) FROM n");
            if (!done) std::fprintf(stderr, "%s\n", db ? db->error_text().c_str() : db.error().c_str());
            ::kill(::getpid(), done ? SIGKILL : SIGTERM);
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer could not write";
        ASSERT_GT(fs::file_size(journal), 0u) << "no journal was left";

        if (c.first_by_a_user_who_cannot_write) {
            const std::string left = test::read_file(journal);
            ASSERT_EQ(::chmod(paths.db_path.c_str(), 0444), 0);
            const std::string said = test::run_as_other_user(paths.root, {paths.db_path}, [&] {
                auto core = create_core_state(paths);
                return core ? std::string("opened") : core.error();
            });
            EXPECT_EQ(said, "Could not open the library database: " + paths.db_path +
                                " cannot be written by this user, and a change to it that was "
                                "cut short must be undone before it can be read (" + journal +
                                " holds what undoes it): allow writing to it.");
            EXPECT_EQ(test::read_file(journal), left) << "the journal was not kept";
            ASSERT_EQ(::chmod(paths.db_path.c_str(), 0644), 0);
        }

        auto core = create_core_state(paths);
        ASSERT_TRUE(core) << core.error();
        std::lock_guard<std::mutex> lock((*core)->db_mutex);
        auto names = (*core)->db.prepare("SELECT group_concat(name, ', ') FROM (SELECT name FROM sounds ORDER BY id)");
        ASSERT_TRUE(names);
        auto named = names->step();
        ASSERT_TRUE(named && *named) << (named ? "no row" : named.error());
        EXPECT_EQ(names->column_text(0), "a, saved 0, saved 1, saved 2, saved 3, saved 4");
        auto check = (*core)->db.prepare("PRAGMA quick_check");
        ASSERT_TRUE(check);
        auto checked = check->step();
        ASSERT_TRUE(checked && *checked);
        EXPECT_EQ(check->column_text(0), "ok");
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
