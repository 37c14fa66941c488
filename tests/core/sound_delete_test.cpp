// A delete is done whole or refused in words: a sound whose file cannot be
// removed keeps its row, and a delete killed between its steps leaves the
// next start a state it puts right.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/core_state.h"
#include "core/library.h"
#include "core/library_files.h"
#include "core/paths.h"
#include "core/transport.h"
#include "support/library_files.h"
#include "support/library_fixture.h"
#include "support/other_user.h"
#include "support/test_support.h"

namespace nb {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A library with the one sound "Door", whose file lies in the sound folder
// "Foley": its id.
std::int64_t add_door(CoreState& core) {
    const std::string path = core.paths.library_dir + "/Foley/door.mp3";
    test::put(path, "ID3-test-audio");
    std::lock_guard<std::mutex> lock(core.db_mutex);
    auto insert = core.db.prepare(
        "INSERT INTO sounds (name, filename, filepath, category, duration, file_size) "
        "VALUES ('Door', 'door.mp3', ?, 'Foley', 0.2, 1000)");
    EXPECT_TRUE(insert) << insert.error();
    if (!insert) return 0;
    EXPECT_TRUE(insert->bind_all({path}));
    EXPECT_TRUE(insert->run());
    return core.db.last_insert_rowid();
}

std::vector<std::string> row_names(CoreState& core) {
    std::vector<std::string> names;
    const Json rows = test::library_rows(core)["sounds"];
    for (const Json& row : rows) names.push_back(row.value("name", ""));
    return names;
}

// The library's files and those its rows name, but for the lock file the
// sound file lock keeps among them.
void expect_rows_match_files(CoreState& core) {
    std::vector<std::string> files = test::files_under(core.paths.library_dir);
    std::erase(files, std::string(".nimbrel-sound-files.lock"));
    std::vector<std::string> named;
    const Json rows = test::library_rows(core)["sounds"];
    for (const Json& row : rows) {
        named.push_back(fs::relative(row.value("filepath", ""), core.paths.library_dir).string());
    }
    EXPECT_EQ(files, named) << "a row without its file, or a file without its row";
}

// The sound's folder belongs to another user than the one the program runs
// as, who may read it but not change it: the delete is refused in words,
// and the sound keeps its row and its file.
TEST(SoundDelete, AFileInAFolderThisUserMayNotChangeIsRefusedInWordsAndTheSoundKept) {
    TempDir home;
    const AppPaths paths = app_paths_for_root(home.path());
    std::int64_t id = 0;
    {
        auto core = create_core_state(paths);
        ASSERT_TRUE(core) << core.error();
        id = add_door(**core);
    }
    const std::string folder = paths.library_dir + "/Foley";
    const std::string file = folder + "/door.mp3";
    const std::string bytes = test::read_file(file);
    if (!test::tests_run_as_root()) ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);

    const std::string said = test::run_as_other_user(home.path(), {folder, file}, [&] {
        auto core = create_core_state(paths);
        if (!core) return "no core: " + core.error();
        const ApiResponse reply = handle_api_request(*core, "DELETE", "/api/sounds/" + std::to_string(id), {}, nullptr);
        return std::to_string(reply.status) + " " + reply.body.value("error", "");
    });
    if (!test::tests_run_as_root()) ::chmod(folder.c_str(), 0755);

    EXPECT_EQ(said, "403 The sound's file could not be removed: this user may not change its folder " + folder +
                        ", so the sound was kept.");
    auto core = create_core_state(paths);
    ASSERT_TRUE(core) << core.error();
    EXPECT_EQ(row_names(**core), std::vector<std::string>{"Door"});
    EXPECT_EQ(test::read_file(file), bytes);
    expect_rows_match_files(**core);
}

const char* g_kill_stage = nullptr;
void kill_at_stage(const char* stage) {
    if (g_kill_stage && std::strcmp(stage, g_kill_stage) == 0) ::raise(SIGKILL);
}

// A delete killed between its steps, then the program started again, on
// the folder where it was, through a link to it, or moved: the sound is
// whole where its row was still there, and gone with its file where the row
// had gone; a second delete then removes it once.
TEST(SoundDelete, ADeleteKilledBetweenItsStepsIsPutRightAtTheNextStart) {
    struct Case {
        const char* stage;
        std::vector<std::string> rows;  // after the start
        test::Found found = test::Found::Same;
    };
    const Case cases[] = {
        {"delete-file-aside", {"Door"}},
        {"delete-row-removed", {}},
        {"delete-file-aside", {"Door"}, test::Found::ThroughALink},
        {"delete-row-removed", {}, test::Found::ThroughALink},
        {"delete-file-aside", {"Door"}, test::Found::Moved},
        {"delete-row-removed", {}, test::Found::Moved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stage) + (c.found == test::Found::ThroughALink ? ", through a link"
                                             : c.found == test::Found::Moved      ? ", moved"
                                                                                  : ""));
        TempDir dir;
        const std::string home = dir.file("home");
        const AppPaths paths = app_paths_for_root(home);
        std::int64_t id = 0;
        {
            auto core = create_core_state(paths);
            ASSERT_TRUE(core) << core.error();
            id = add_door(**core);
        }
        const std::string bytes = test::read_file(paths.library_dir + "/Foley/door.mp3");

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto core = create_core_state(paths);
            if (!core) ::_exit(2);
            g_kill_stage = c.stage;
            set_sound_change_stage_hook(kill_at_stage);
            (void)handle_api_request(*core, "DELETE", "/api/sounds/" + std::to_string(id), {}, nullptr);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the delete never reached the stage";

        const AppPaths next = test::found_as(c.found, dir, home);
        const std::string file = next.library_dir + "/Foley/door.mp3";
        auto core = create_core_state(next);
        ASSERT_TRUE(core) << core.error();
        // The rows are brought to the folder as it is found now, as after
        // the window's first list.
        (void)settle_library_files(**core);
        EXPECT_EQ(row_names(**core), c.rows);
        expect_rows_match_files(**core);
        if (!c.rows.empty()) {
            EXPECT_EQ(test::read_file(file), bytes);
            const ApiResponse again =
                handle_api_request(*core, "DELETE", "/api/sounds/" + std::to_string(id), {}, nullptr);
            EXPECT_EQ(again.status, 200) << json_dump(again.body);
            EXPECT_EQ(row_names(**core), std::vector<std::string>{});
            expect_rows_match_files(**core);
        }
    }
}

}  // namespace
}  // namespace nb
