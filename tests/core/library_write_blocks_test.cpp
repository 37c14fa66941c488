// A change that the library's file stops is answered as that condition, from
// the condition itself: the same words and status on every route, whatever
// text the database gave.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/fd.h"
#include "core/core_state.h"
#include "core/library_health.h"
#include "core/paths.h"
#include "core/transport.h"
#include "support/library_files.h"
#include "support/library_fixture.h"
#include "support/small_file_system.h"
#include "support/test_support.h"

namespace nb {
namespace {

namespace fs = std::filesystem;

// Fills the file system holding `folder` to its last byte.
void fill_disk(const std::string& folder) {
    Fd filler(::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    const std::string block(4096, 'x');
    while (::write(filler.get(), block.data(), block.size()) > 0) {
    }
    while (::write(filler.get(), block.data(), 1) > 0) {
    }
}

// The library's database on a disk with no byte free: a change of rows
// alone, through each route that makes one, says the disk is full and
// nothing was changed, answered 503, and changes nothing.
TEST(LibraryWriteBlocks, RowChangesOnAFullLibraryDiskAnswer503InWords) {
    test::TempDir home;
    const AppPaths paths = app_paths_for_root(home.path());
    fs::create_directories(paths.data_dir);
    struct Change {
        const char* label;
        const char* method;
        const char* path;
        Json body;
    };
    const Change changes[] = {
        {"a rename", "PATCH", "/api/sounds/1", Json{{"name", "Door slam"}}},
        {"new tags", "PATCH", "/api/sounds/1", Json{{"tags", Json::array({"door", "wood"})}}},
        {"a favourite", "PATCH", "/api/sounds/1", Json{{"is_favorite", true}}},
        {"a play counted", "POST", "/api/sounds/1/play", nullptr},
        {"a new collection", "POST", "/api/collections", Json{{"name", "Gates"}}},
        {"a sound added to a collection", "POST", "/api/collections/2/sounds", Json{{"soundId", 1}}},
        {"a sound taken out of a collection", "DELETE", "/api/collections/1/sounds/1", nullptr},
    };
    const auto run = test::run_on_small_file_system(paths.data_dir, "2m", [&](const auto& say) {
        auto core = create_core_state(paths);
        if (!core) {
            say("no library: " + core.error());
            return;
        }
        {
            std::lock_guard<std::mutex> lock((*core)->db_mutex);
            auto made = (*core)->db.exec(
                "INSERT INTO sounds (name, filename, filepath, category) VALUES ('Door', 'door.mp3', '/x/door.mp3', "
                "'Foley'); INSERT INTO collections (name) VALUES ('Doors'), ('Empty'); "
                "INSERT INTO collection_sounds (collection_id, sound_id) VALUES (1, 1); "
                "PRAGMA wal_checkpoint(TRUNCATE);");
            if (!made) say("no rows: " + made.error());
        }
        const Json before = test::library_rows(**core);
        fill_disk(paths.data_dir);
        for (const Change& c : changes) {
            const ApiResponse reply = handle_api_request(*core, c.method, c.path, {}, c.body);
            const std::string told = reply.body.value("error", "");
            say(std::string(c.label) + ": " + std::to_string(reply.status) + " " + told + "\n");
        }
        if (test::library_rows(**core) != before) say("the rows changed\n");
    });
    if (!run.mounted) GTEST_SKIP() << "a small file system cannot be mounted here: " << run.said;
    ASSERT_TRUE(run.ended) << run.said;

    std::string expected;
    for (const Change& c : changes) {
        expected += std::string(c.label) + ": 503 " + disk_full_text(kLibraryDiskHolding) + "\n";
    }
    EXPECT_EQ(run.said, expected);
}

// A table that a statement of the library's own connection still reads
// cannot be dropped on it (SQLITE_LOCKED): the program's own doing, told in
// the database's words as a fault, never as a library busy in another
// program to wait for.
TEST(LibraryWriteBlocks, ATableThisConnectionStillReadsIsNotToldAsABusyLibrary) {
    test::TestLibrary lib;
    CoreState& core = *lib.core();
    std::lock_guard<std::mutex> lock(core.db_mutex);
    ASSERT_TRUE(core.db.exec("CREATE TABLE scratch (x); INSERT INTO scratch VALUES (1), (2)"));
    auto reading = core.db.prepare("SELECT x FROM scratch");
    ASSERT_TRUE(reading) << reading.error();
    auto row = reading->step();
    ASSERT_TRUE(row && *row);

    const Status dropped = core.db.exec("DROP TABLE scratch");
    ASSERT_FALSE(dropped);
    const WriteRefusal refusal = write_refusal(core.db, dropped.error());
    EXPECT_EQ(refusal.status, 500);
    EXPECT_EQ(refusal.text, dropped.error());
    EXPECT_EQ(dropped.error_status(), 0);
    EXPECT_NE(dropped.error(), kLibraryBusyText);
}

}  // namespace
}  // namespace nb
