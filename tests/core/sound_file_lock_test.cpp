// The sound file lock, which keeps a sound's row and its file changing
// together, where the file system refuses some locks.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/work_lock.h"
#include "core/archive/export.h"
#include "core/archive/import_job.h"
#include "core/archive/merge.h"
#include "core/library.h"
#include "core/router/duplicates.h"
#include "core/sound_file_lock.h"
#include "support/library_files.h"
#include "support/library_fixture.h"
#include "support/refused_locks.h"
#include "support/replaced_library.h"

namespace nb {
namespace {

namespace fs = std::filesystem;
using test::sound_seed;
using test::TestLibrary;

std::function<void()> g_at_row_removed;
void run_at_row_removed(const char* stage) {
    if (std::string_view(stage) != "delete-row-removed" || !g_at_row_removed) return;
    std::exchange(g_at_row_removed, nullptr)();
}

// The library's files, but for the lock file the sound file lock may keep
// among them.
std::vector<std::string> sound_files_under(const std::string& library) {
    std::vector<std::string> files = test::files_under(library);
    std::erase(files, std::string(kSoundFileLockName));
    return files;
}

// A sound whose file is in the library folder: its id and file name.
std::pair<std::int64_t, std::string> add_sound_on_disk(TestLibrary& lib) {
    test::SoundSeed seed = sound_seed("Mine");
    seed.write_file = true;
    const std::int64_t id = lib.add_sound(seed);
    return {id, lib.column(id, "filename").get<std::string>()};
}

// Another process replaces the library, from an archive that brings the
// sound's own file under its name, while a delete is between the sound's
// row and its file. Where the file system refuses an exclusive lock on a
// folder (NFS refuses one on anything open for reading only), the delete
// and the replacement still take turns: every row ends with its file and
// every file with its row.
TEST(SoundFileLockTest, ADeleteDuringAReplacementLeavesEveryRowWithItsFileWhateverLocksTheFileSystemRefuses) {
    struct Case {
        const char* what;
        LockCall lock_call;
    };
    const Case cases[] = {
        {"a file system with every lock", nullptr},
        {"NFS, refusing an exclusive lock on what is open for reading only",
         test::refuse_exclusive_lock_on_read_only_file},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_lock_call(c.lock_call);
        TestLibrary lib;
        const std::string library = lib.core()->paths.library_dir;
        auto other = create_core_state(lib.core()->paths);
        ASSERT_TRUE(other) << other.error();
        test::SoundSeed seed = sound_seed("Mine");
        seed.write_file = true;
        const std::int64_t id = lib.add_sound(seed);
        const std::string filename = lib.column(id, "filename").get<std::string>();
        const test::TheirArchive archive =
            test::archive_taking_id(lib.root() + "/archive", id, filename, test::read_file(library + "/" + filename));

        std::future<Result<std::int64_t>> replacing;
        g_at_row_removed = [&] {
            replacing = test::start_replacing_by_second_program(
                **other, archive, {library, library + "/" + kSoundFileLockName});
        };
        set_sound_change_stage_hook(run_at_row_removed);
        ApiResponse reply = lib.request("DELETE", "/api/sounds/" + std::to_string(id));
        set_sound_change_stage_hook(nullptr);
        ASSERT_FALSE(g_at_row_removed) << "the delete never reached the stage";
        (void)replacing.get();
        set_lock_call(nullptr);

        EXPECT_EQ(reply.status, 200) << reply.body.dump();
        std::vector<std::string> files_of_rows;
        // As the replacing process sees them: a start-up would drop a row
        // without its file.
        const Json rows = test::library_rows(**other)["sounds"];
        for (const Json& row : rows) {
            files_of_rows.push_back(fs::relative(row.value("filepath", ""), library).string());
        }
        EXPECT_EQ(files_of_rows, sound_files_under(library)) << "a row without its file, or a file without its row";
    }
}

// Where no lock of the library's sound files can be taken at all, a delete
// does not go on without it: it says so and what to do, and the sound keeps
// its row and its file.
TEST(SoundFileLockTest, ADeleteThatCannotLockTheSoundFilesSaysWhatToDoAndChangesNothing) {
    TestLibrary lib;
    const std::string library = lib.core()->paths.library_dir;
    const auto [id, filename] = add_sound_on_disk(lib);

    set_lock_call(test::refuse_every_exclusive_lock);
    ApiResponse reply = lib.request("DELETE", "/api/sounds/" + std::to_string(id));
    set_lock_call(nullptr);

    EXPECT_EQ(reply.status, kSoundFilesUnlockedStatus);
    EXPECT_EQ(reply.body.value("error", ""),
              "The library's sound files could not be locked, so nothing was changed: " + library + "/" +
                  kSoundFileLockName +
                  " cannot be locked: its file system refused the lock (No locks available (os error 37)). Mount it "
                  "with file locks (on NFS, with its lock service running), and the lock works again.");
    EXPECT_EQ(lib.column(id, "filename").get<std::string>(), filename);
    EXPECT_EQ(sound_files_under(library), std::vector<std::string>{filename});
}

// The library folder of a test whose file system takes no lock at all,
// while the program's data folder, the temporary folder and Downloads do.
std::string g_lockless_folder;
int refuse_locks_in_lockless_folder(int fd, int operation) {
    std::error_code ec;
    const std::string path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
    if (!ec && (path == g_lockless_folder || path.starts_with(g_lockless_folder + "/"))) {
        errno = ENOLCK;
        return -1;
    }
    return ::flock(fd, operation);
}

// Where the library folder's file system takes no lock, a trim as the
// window sends it (with the base its range was chosen on), an export and a
// replacement of the library are answered as every request that cannot go
// on without the sound file lock is: as a matter of the disk, in words,
// with nothing changed.
TEST(SoundFileLockTest, ATrimWithItsBaseAnExportAndAReplacementThatCannotLockTheSoundFilesSayItIsTheDisk) {
    TestLibrary lib;
    const std::string library = lib.core()->paths.library_dir;
    const auto [id, filename] = add_sound_on_disk(lib);
    const std::string bytes = test::read_file(library + "/" + filename);
    auto exported = export_library(*lib.core());
    ASSERT_TRUE(exported) << exported.error();
    const std::string archive = exported->body["savedTo"].get<std::string>();
    const Json rows = test::library_rows(*lib.core());
    struct Case {
        const char* what;
        std::function<ApiResponse()> ask;
    };
    const Case cases[] = {
        {"a trim with its base",
         [&] {
             return lib.request("POST", "/api/sounds/trim", {},
                                Json{{"id", id},
                                     {"startTime", 0},
                                     {"endTime", 0.5},
                                     {"base", {{"duration", 1.0}, {"file_size", 1000}}}});
         }},
        {"an export", [&] { return lib.request("POST", "/api/library/export"); }},
        {"a replacement from the library's export",
         [&] { return long_job_response(*lib.core(), "library-import", "export.zip", "replace", "", archive); }},
    };
    g_lockless_folder = fs::canonical(library).string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_lock_call(refuse_locks_in_lockless_folder);
        const ApiResponse reply = c.ask();
        set_lock_call(nullptr);
        EXPECT_EQ(reply.status, kSoundFilesUnlockedStatus) << reply.body.dump();
        const std::string error = reply.body.value("error", "");
        EXPECT_TRUE(error.starts_with("The library's sound files could not be locked, so nothing was changed: "))
            << error;
        EXPECT_EQ(test::read_file(library + "/" + filename), bytes);
        EXPECT_EQ(test::library_rows(*lib.core()), rows);
    }
    EXPECT_EQ(test::files_under(lib.core()->paths.user_downloads_dir),
              std::vector<std::string>{fs::path(archive).filename().string()})
        << "the export left an archive";
}

}  // namespace
}  // namespace nb
