// A process killed while it adds sounds, then started again: the library
// holds every finished sound with its file and nothing else.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "core/archive/export.h"
#include "core/archive/import_job.h"
#include "core/archive/zip.h"
#include "core/core_state.h"
#include "core/file_import.h"
#include "core/library_store.h"
#include "core/paths.h"
#include "support/library_files.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using nb::test::EnvGuard;
using nb::test::put;
using nb::test::TempDir;

// The tone is made on the first call and kept, and the tests derive their different sounds from
// these bytes.
const std::string& sample_mp3() {
    static const std::string bytes = nb::test::mp3_tone_bytes(523, "0.3");
    return bytes;
}

// These are set only in the forked child. The parent's copies keep their initial values, so each
// new child starts counting from zero without a reset.
const char* g_kill_stage = nullptr;
int g_kill_at = 0;
int g_seen = 0;

void kill_at_stage(const char* stage) {
    // The counter moves only when the stage name matches, because && stops at the first false
    // part. SIGKILL can't be caught, so no destructor or other cleanup runs, just as in a real
    // sudden end.
    if (std::strcmp(stage, g_kill_stage) == 0 && ++g_seen == g_kill_at) ::raise(SIGKILL);
}

// Runs `work` on the library at `paths` in a child process that kills itself
// the `nth` time it reaches `stage`; true when it was killed there.
bool run_killed(const nb::AppPaths& paths, const std::function<void(nb::CoreState&)>& work, const char* stage,
                int nth) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // The library is opened before the hooks are set, so stages reached while opening it are
        // not counted.
        auto core = nb::create_core_state(paths);
        // _exit ends the child without static destructors or a flush of the output buffers it
        // copied from the parent.
        if (!core) ::_exit(2);
        g_kill_stage = stage;
        g_kill_at = nth;
        nb::set_library_stage_hook(kill_at_stage);
        nb::set_export_stage_hook(kill_at_stage);
        work(**core);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that finished its work (code 0) or couldn't open the library (code 2) gives false,
    // so a case whose stage is never reached fails and doesn't pass by accident.
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The library's files (relative to its folder) and the files its rows name.
struct Contents {
    std::set<std::string> files;
    std::set<std::string> row_files;
};

Contents contents_of(nb::CoreState& core) {
    Contents c;
    for (const auto& f : nb::test::files_under(core.paths.library_dir)) c.files.insert(f);
    const nb::Json rows = nb::test::library_rows(core)["sounds"];
    for (const auto& row : rows) {
        // Rows hold full paths, so they are made relative to the library folder to be comparable
        // with the files found there.
        c.row_files.insert(fs::relative(row["filepath"].get<std::string>(), core.paths.library_dir).string());
    }
    return c;
}

struct KillCase {
    const char* stage;
    int nth;
    std::size_t sounds_left;  // finished sounds when the kill came
    // Files are copied ahead of their turn on other threads, so a kill while
    // one is copied may come before the earlier ones were committed.
    bool at_most = false;
};

// A fresh library and temporary folder for one kill.
struct KillScene {
    // The order of these members matters: tmpdir reads temp's path and paths reads home's. The
    // child inherits TMPDIR through fork, so its work folders land in temp, where the test can
    // look for leftovers.
    TempDir home;
    TempDir temp;
    EnvGuard tmpdir{"TMPDIR", temp.path()};
    nb::AppPaths paths = nb::app_paths_for_root(home.path());
};

void check_restart(const nb::AppPaths& paths, std::size_t sounds_left, const std::string& temp, bool at_most = false) {
    // Opening the library is itself the step under test, since it has to clear up after the killed
    // run. A failed ASSERT leaves only this helper, and the calling test goes on.
    auto core = nb::create_core_state(paths);
    ASSERT_TRUE(core) << core.error();
    const Contents c = contents_of(**core);
    EXPECT_EQ(c.files, c.row_files) << "every file has its row and every row its file";
    if (at_most) {
        EXPECT_LE(c.row_files.size(), sounds_left);
    } else {
        EXPECT_EQ(c.row_files.size(), sounds_left);
    }
    EXPECT_TRUE(fs::is_empty(temp)) << "no work folder of the killed run is left";
}

TEST(CrashSafety, AFileImportKilledAnywhereLeavesWholeSoundsOnly) {
    TempDir sources;
    std::vector<std::string> names = {"door-slam.mp3", "glass-break.mp3", "rain-loop.mp3"};
    nb::Json files = nb::Json::array();
    for (std::size_t i = 0; i < names.size(); ++i) {
        put(sources.file(names[i]), nb::test::mp3_variant(sample_mp3(), static_cast<int>(i)));
        files.push_back(sources.file(names[i]));
    }
    // At the second "linked" the first sound is complete and the second has no finished row yet,
    // so one is left. At the second "committed" both count. For "staged" one is only the upper
    // limit.
    const KillCase cases[] = {{"staged", 2, 1, true}, {"linked", 2, 1}, {"committed", 2, 2}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.stage) + " of file " + std::to_string(k.nth));
        KillScene scene;
        const nb::AppPaths& paths = scene.paths;
        ASSERT_TRUE(run_killed(
            paths, [&](nb::CoreState& core) { (void)nb::import_paths(core, nb::Json{{"paths", files}}); }, k.stage,
            k.nth));
        check_restart(paths, k.sounds_left, scene.temp.path(), k.at_most);

        // The import run again completes the library, each sound once.
        auto core = nb::create_core_state(paths);
        ASSERT_TRUE(core);
        (void)nb::import_paths(**core, nb::Json{{"paths", files}});
        // After the kill at the second link one sound is already there, so this import has to add
        // two and skip one to reach three.
        EXPECT_EQ(contents_of(**core).row_files.size(), names.size());
    }
}

TEST(CrashSafety, AnArchiveMergeKilledAnywhereLeavesWholeSoundsAndNoWorkFolder) {
    std::string zip_bytes;
    {
        TempDir d;
        nb::ZipWriter zip;
        ASSERT_TRUE(zip.open(d.file("a.zip")));
        int i = 0;
        for (const char* name : {"a-hit.mp3", "b-hit.mp3", "c-hit.mp3"}) {
            ASSERT_TRUE(zip.add_bytes(name, nb::test::mp3_variant(sample_mp3(), 10 + i++), 0));
        }
        ASSERT_TRUE(zip.close());
        // Read only after close, because a zip's central directory is written at its end. The
        // bytes then stay in memory, so the archive itself never lies in a scene's temporary
        // folder.
        zip_bytes = nb::test::read_file(d.file("a.zip"));
    }
    const KillCase cases[] = {{"linked", 1, 0}, {"linked", 2, 1}, {"committed", 2, 2}, {"committed", 3, 3}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.stage) + " of file " + std::to_string(k.nth));
        KillScene scene;
        const nb::AppPaths& paths = scene.paths;
        ASSERT_TRUE(run_killed(
            paths,
            [&](nb::CoreState& core) {
                (void)nb::import_library_archive(core, nb::ZipSource{{}, zip_bytes}, "merge");
            },
            k.stage, k.nth));
        // Without this check, the later test for an empty folder would also pass if the merge had
        // never made a work folder there.
        EXPECT_FALSE(fs::is_empty(scene.temp.path())) << "the killed merge had its work folder";
        check_restart(paths, k.sounds_left, scene.temp.path());
    }
}

// An export killed at any moment leaves nothing under an export's name but a
// whole archive, and the next start removes the file it was writing.
TEST(CrashSafety, AnExportKilledAnywhereLeavesNoFileUnderItsFinalName) {
    struct Case {
        const char* stage;
        int nth;
        bool placed;  // the archive had its final name when the kill came
    };
    const Case cases[] = {
        {"export-file", 1, false}, {"export-file", 3, false}, {"export-written", 1, false}, {"export-placed", 1, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.stage) + " " + std::to_string(k.nth));
        KillScene scene;
        // Set before the fork, so the child exports into the scene's own folder and the listing
        // below sees nothing else.
        scene.paths.user_downloads_dir = scene.home.file("Downloads");
        const nb::AppPaths& paths = scene.paths;
        int i = 0;
        for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) {
            put(paths.library_dir + "/Foley/" + name, nb::test::mp3_variant(sample_mp3(), i++));
        }
        ASSERT_TRUE(run_killed(
            paths, [](nb::CoreState& core) { (void)nb::export_library(core); }, k.stage, k.nth));

        // Splits the folder by the leading dot, which marks an archive still under its working
        // name.
        auto downloads = [&] {
            std::vector<std::string> finished, unfinished;
            for (const auto& e : fs::directory_iterator(paths.user_downloads_dir)) {
                const std::string name = e.path().filename().string();
                (name[0] == '.' ? unfinished : finished).push_back(e.path().string());
            }
            return std::pair{finished, unfinished};
        };
        const auto [finished, unfinished] = downloads();
        // This holds for the placed case too: the kill comes while the working name still stands
        // beside the final one.
        EXPECT_EQ(unfinished.size(), 1u) << "the killed export was writing its archive";
        // An ASSERT, because finished[0] is read below when the archive was placed.
        ASSERT_EQ(finished.size(), k.placed ? 1u : 0u);
        if (k.placed) {
            auto listing = nb::list_zip(nb::ZipSource{finished[0], {}}, 100);
            ASSERT_TRUE(listing) << listing.error();
            std::set<std::string> files;
            for (const auto& e : listing->entries) {
                // Names ending in a slash are folders and are skipped. The cut removes the
                // archive's top folder, so "top/data/nimbrel.db" would become "data/nimbrel.db"; a
                // name without a slash stays whole, since npos + 1 is 0.
                if (e.name.back() != '/') files.insert(e.name.substr(e.name.find('/') + 1));
            }
            EXPECT_EQ(files, (std::set<std::string>{"data/nimbrel.db", "manifest.json", "sfx-library/Foley/a.mp3",
                                                    "sfx-library/Foley/b.mp3", "sfx-library/Foley/c.mp3"}));
        }

        auto core = nb::create_core_state(paths);
        ASSERT_TRUE(core) << core.error();
        const auto [finished_after, unfinished_after] = downloads();
        // The restart may remove only the working file; an archive that already had its final name
        // must still be there.
        EXPECT_EQ(finished_after, finished);
        EXPECT_TRUE(unfinished_after.empty());
        EXPECT_TRUE(fs::is_empty(scene.temp.path())) << "no work folder of the killed export is left";
    }
}

}  // namespace
