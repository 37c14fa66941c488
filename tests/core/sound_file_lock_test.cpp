// The sound file lock, which keeps a sound's row and its file changing
// together, where the file system refuses some locks.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/work_lock.h"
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
    test::SoundSeed seed = sound_seed("Mine");
    seed.write_file = true;
    const std::int64_t id = lib.add_sound(seed);
    const std::string filename = lib.column(id, "filename").get<std::string>();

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

}  // namespace
}  // namespace nb
