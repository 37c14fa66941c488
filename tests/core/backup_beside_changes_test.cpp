// A backup of the library (an export) and its putting back (a replacement)
// beside another program's change of a sound: one killed after its new file
// took the sound's name and before its row told of it, or one part-way
// through its swap of names on a file system that gives a file no second
// name. Every row an archive holds, and every row a replacement leaves,
// tells of the file beside it; and a replacement brings each sound back
// under the name the archive holds it by.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "base/json_util.h"
#include "base/work_lock.h"
#include "core/archive/export.h"
#include "core/archive/import_job.h"
#include "core/archive/merge.h"
#include "core/archive/settled_sound_files.h"
#include "core/archive/zip.h"
#include "core/core_state.h"
#include "core/library_files.h"
#include "core/paths.h"
#include "core/rewrite/rewrite_file.h"
#include "core/router/router.h"
#include "core/safety.h"
#include "core/sound_time/media_analysis.h"
#include "support/library_files.h"
#include "support/library_fixture.h"
#include "support/proc_locks.h"
#include "support/refused_names.h"
#include "support/replaced_library.h"
#include "support/test_support.h"

namespace nb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A tone of `seconds` in the library, with a row that tells its length and size.
std::int64_t add_tone(test::TestLibrary& lib, const std::string& name, double seconds) {
    const std::string path = lib.core()->paths.library_dir + "/" + name;
    test::make_tone(path, seconds);
    test::SoundSeed seed =
        test::sound_seed(name, sound_length(path)->value_or(0), static_cast<std::int64_t>(fs::file_size(path)));
    seed.filename = name;
    return lib.add_sound(seed);
}

Json trim_of(std::int64_t id) { return Json{{"id", id}, {"startTime", 0.5}, {"endTime", 2.5}}; }

// Each row tells of its own file: its size, and its length within a frame.
void expect_rows_tell_of_their_files(const Json& rows) {
    for (const Json& row : rows) {
        const std::string path = row.value("filepath", "");
        SCOPED_TRACE(path);
        ASSERT_TRUE(fs::is_regular_file(path));
        EXPECT_EQ(row.value("file_size", std::int64_t{-1}), static_cast<std::int64_t>(fs::file_size(path)));
        EXPECT_NEAR(row.value("duration", 0.0), sound_length(path)->value_or(-1), 0.1);
    }
}

// The rows of the archive `zip` holds, each with the path of its file as
// unpacked into `into`.
Json archived_rows(const std::string& zip, const test::TempDir& into) {
    const std::string base = fs::path(zip).stem().string();
    if (!extract_zip(ZipSource{zip, {}}, into.path())) return Json::array();
    auto db = Database::open(into.file(base + "/data/nimbrel.db"));
    if (!db) return Json::array();
    auto rows = query_all_json_rows(*db, "SELECT * FROM sounds ORDER BY id");
    if (!rows) return Json::array();
    for (Json& row : *rows) row["filepath"] = into.file(base + "/sfx-library/" + row.value("filename", ""));
    return *rows;
}

void kill_when_renamed(const char* stage) {
    if (std::string_view(stage) == "rewrite-renamed") ::raise(SIGKILL);
}

// Another program trims the sound `id` of the library at `paths` and is
// killed once its new file has taken the sound's name: whether it died so.
bool trim_killed_with_its_file_in_place(const AppPaths& paths, std::int64_t id) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        auto core = create_core_state(paths);
        if (!core) ::_exit(2);
        set_rewrite_stage_hook(kill_when_renamed);
        (void)route_api_request(*core, "POST", {"sounds", "trim"}, {}, trim_of(id));
        ::_exit(0);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A trim killed after its new file took the sound's name, while the test's
// program runs: that program's export holds the audio the row tells of, and
// the library it puts in place elsewhere has every row telling of its file.
TEST(ExportLibrary, ATrimKilledWithItsFileInPlaceIsBackedUpAsItsRowTellsAndPutBackWhole) {
    test::TempDir temp;
    test::EnvGuard tmpdir("TMPDIR", temp.path());
    test::TestLibrary lib;
    const AppPaths paths = lib.core()->paths;
    const std::int64_t door = add_tone(lib, "door.mp3", 4);
    const std::string recorded = test::read_file(paths.library_dir + "/door.mp3");

    ASSERT_TRUE(trim_killed_with_its_file_in_place(paths, door)) << "the trim was not killed with its file in place";

    auto exported = export_library(*lib.core());
    ASSERT_TRUE(exported) << exported.error();
    ASSERT_EQ(exported->status, 200) << json_dump(exported->body);
    EXPECT_FALSE(exported->body.contains("leftOut")) << json_dump(exported->body);

    test::TestLibrary elsewhere;
    auto replaced =
        import_library_archive(*elsewhere.core(), ZipSource{exported->body["savedTo"].get<std::string>(), {}}, "replace");
    ASSERT_TRUE(replaced) << replaced.error();
    const Json rows = test::library_rows(*elsewhere.core())["sounds"];
    ASSERT_EQ(rows.size(), 1u);
    expect_rows_tell_of_their_files(rows);
    EXPECT_TRUE(test::read_file(rows[0].value("filepath", "")) == recorded) << "the audio the row told of was left out";
}

// A trim killed with its file in place, whose kept old file cannot be put
// back (a folder stands at its second name): neither a backup nor a
// replacement reads the library folder then. Each says so in words, and
// nothing is written or changed.
TEST(ExportLibrary, AChangeLeftPartWayThatCannotBePutRightRefusesABackupAndAReplacementInWords) {
    test::TempDir temp;
    test::EnvGuard tmpdir("TMPDIR", temp.path());
    test::TestLibrary lib;
    const AppPaths paths = lib.core()->paths;
    const std::int64_t door = add_tone(lib, "door.mp3", 4);
    ASSERT_TRUE(trim_killed_with_its_file_in_place(paths, door)) << "the trim was not killed with its file in place";
    std::vector<std::string> kept;
    for (const std::string& name : test::files_under(paths.library_dir)) {
        if (is_work_file_name(name)) kept.push_back(name);
    }
    ASSERT_EQ(kept.size(), 1u) << "the trim kept no old file";
    const std::string second_name = paths.library_dir + "/" + kept[0];
    fs::rename(second_name, temp.file("recorded.mp3"));
    fs::create_directory(second_name);
    const Json rows = test::library_rows(*lib.core());
    const std::string placed = test::read_file(paths.library_dir + "/door.mp3");
    const test::TheirArchive archive =
        test::archive_taking_ids(temp.file("archive"), {{7, "theirs.mp3", "the archive's audio"}});

    struct Case {
        const char* what;
        std::function<Error()> ask;
    };
    const Case cases[] = {
        {"a backup",
         [&] {
             auto reply = export_library(*lib.core());
             if (!reply) return std::move(reply).take_error();
             return err(reply->status, reply->body.value("error", json_dump(reply->body)));
         }},
        {"a replacement",
         [&] {
             auto replaced = replace_library_db(*lib.core(), archive.db, archive.sounds);
             return replaced ? err("replaced") : std::move(replaced).take_error();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Error refused = c.ask();
        EXPECT_EQ(refused.status, 503) << refused.message;
        EXPECT_EQ(refused.message, kUnsettledRewriteText);
        EXPECT_EQ(test::library_rows(*lib.core()), rows);
        EXPECT_TRUE(test::read_file(paths.library_dir + "/door.mp3") == placed);
        EXPECT_TRUE(fs::is_directory(second_name));
        EXPECT_FALSE(fs::exists(paths.user_downloads_dir) && !fs::is_empty(paths.user_downloads_dir))
            << "the backup left an archive";
    }
}

// The rewrite of another program, held where it has moved its sound's old
// file away and its new file has not yet taken the name: it tells the test
// and waits for its word.
int g_moved_fd = -1;
int g_go_fd = -1;
void hold_when_moved_away(const char* to) {
    if (!is_work_file_name(path_basename(to))) return;
    test::g_after_rename_to_free_name = nullptr;
    (void)!::write(g_moved_fd, "m", 1);
    char go = 0;
    (void)!::read(g_go_fd, &go, 1);
}

// Where the file system gives a file no second name (exFAT, NFS, CIFS), a
// trim of another program moves its sound's old file away before its new
// one takes the name. An export or a replacement at that moment waits for
// it, and every row it leaves tells of its own audio: the export holds the
// sound, trimmed, and the replacement brings its own sound under that name.
TEST(ReplaceLibraryDb, WithoutSecondNamesAnExportAndAReplacementDuringAnotherProgramsSwapKeepRowsWithTheirAudio) {
    for (const bool exporting : {true, false}) {
        SCOPED_TRACE(exporting ? "an export" : "a replacement");
        test::TempDir temp;
        test::EnvGuard tmpdir("TMPDIR", temp.path());
        test::TestLibrary lib;
        const AppPaths paths = lib.core()->paths;
        const std::int64_t door = add_tone(lib, "door.mp3", 4);
        test::TempDir made;
        test::make_tone(made.file("theirs.mp3"), 1, 880);
        const std::string theirs = test::read_file(made.file("theirs.mp3"));
        const test::TheirArchive archive = test::archive_taking_ids(
            made.file("archive"), {{7, "door.mp3", theirs, "Theirs", sound_length(made.file("theirs.mp3")).value()}});

        int moved[2], go[2];
        ASSERT_EQ(::pipe(moved), 0);
        ASSERT_EQ(::pipe(go), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(moved[0]);
            ::close(go[1]);
            g_moved_fd = moved[1];
            g_go_fd = go[0];
            auto core = create_core_state(paths);
            if (!core) ::_exit(2);
            test::g_refuse_hard_links = true;
            test::g_after_rename_to_free_name = hold_when_moved_away;
            auto trimmed = route_api_request(*core, "POST", {"sounds", "trim"}, {}, trim_of(door));
            ::_exit(trimmed && trimmed->status == 200 ? 0 : 1);
        }
        ::close(moved[1]);
        ::close(go[0]);
        Fd told(moved[0]), going(go[1]);
        char m = 0;
        ASSERT_EQ(::read(told.get(), &m, 1), 1) << "the trim never moved the sound's old file away";

        // The trim goes on once this program waits for it, or once it is
        // done without waiting.
        std::atomic<bool> done{false};
        std::thread release([&] {
            while (!done.load() && !test::waits_for_a_lock(::getpid())) std::this_thread::sleep_for(2ms);
            (void)!::write(going.get(), "g", 1);
        });
        RouteResult export_reply = err("not exported");
        Result<std::int64_t> replaced = err("not replaced");
        if (exporting) export_reply = export_library(*lib.core());
        else replaced = replace_library_db(*lib.core(), archive.db, archive.sounds);
        done.store(true);
        release.join();
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the trim did not go through: " << status;

        if (exporting) {
            ASSERT_TRUE(export_reply) << export_reply.error();
            ASSERT_EQ(export_reply->status, 200) << json_dump(export_reply->body);
            EXPECT_FALSE(export_reply->body.contains("leftOut")) << json_dump(export_reply->body);
            test::TempDir out;
            const Json rows = archived_rows(export_reply->body["savedTo"].get<std::string>(), out);
            ASSERT_EQ(rows.size(), 1u) << "the sound was left out of the archive";
            expect_rows_tell_of_their_files(rows);
            EXPECT_NEAR(rows[0].value("duration", 0.0), 2.0, 0.1);
        } else {
            ASSERT_TRUE(replaced) << replaced.error();
            const Json rows = test::library_rows(*lib.core())["sounds"];
            ASSERT_EQ(rows.size(), 1u);
            expect_rows_tell_of_their_files(rows);
            EXPECT_EQ(rows[0].value("filepath", ""), paths.library_dir + "/door.mp3");
            EXPECT_TRUE(test::read_file(paths.library_dir + "/door.mp3") == theirs) << "the archive's audio is gone";
            EXPECT_EQ(test::files_under(paths.library_dir), std::vector<std::string>{"door.mp3"});
        }
    }
}

// A replacement brings each sound back under the name the archive holds its
// file by: where the old library's sound of that name holds other audio
// (trimmed since the backup, say), that file goes with the old rows and the
// archive's takes its name; where the row writes the name in another
// Unicode form, the archive's own name is kept, and the row tells it.
TEST(ReplaceLibraryDb, ASoundComesBackUnderTheNameTheArchiveHoldsItBy) {
    struct Case {
        const char* what;
        std::string held;     // the file's name in the archive
        std::string written;  // as the archive's row writes it
        bool old_sound_there;
    };
    const Case cases[] = {
        {"a name the old library's sound has, with other audio", "door.mp3", "door.mp3", true},
        {"a name the row writes in another form", "Cafe\xCC\x81.mp3", "Caf\xC3\xA9.mp3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TestLibrary lib;
        const std::string library = lib.core()->paths.library_dir;
        if (c.old_sound_there) {
            test::SoundSeed seed = test::sound_seed("Old");
            seed.filename = c.held;
            lib.add_sound(seed);
            test::put(library + "/" + c.held, "the old library's audio");
        }
        test::TempDir made;
        const test::TheirArchive archive =
            test::archive_taking_ids(made.path(), {{7, c.written, "the archive's audio"}});
        if (c.written != c.held) fs::rename(archive.sounds + "/" + c.written, archive.sounds + "/" + c.held);

        auto replaced = replace_library_db(*lib.core(), archive.db, archive.sounds);
        ASSERT_TRUE(replaced) << replaced.error();
        const Json rows = test::library_rows(*lib.core())["sounds"];
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].value("filepath", ""), library + "/" + c.held);
        EXPECT_EQ(rows[0].value("filename", ""), c.held);
        EXPECT_EQ(test::read_file(library + "/" + c.held), "the archive's audio");
        EXPECT_EQ(test::files_under(library), std::vector<std::string>{c.held});
    }
}

int g_stage_fd = -1;
const char* g_stop_stage = nullptr;
void stop_at_stage(const char* stage) {
    if (std::string_view(stage) != g_stop_stage) return;
    (void)!::write(g_stage_fd, "s", 1);
    for (;;) ::pause();
}

// What a start told the user, as the window shows it with the report of
// its look at the library's files.
std::string notice_at_start(const CoreHandle& core) {
    std::promise<void> looked;
    start_library_files_check(core, [&] { looked.set_value(); });
    looked.get_future().wait();
    const auto report = library_files_report(*core);
    EXPECT_TRUE(report);
    return report ? report->notice : "<no report>";
}

// A take the user saves at the name once the replacement is dead and
// before the next start: written aside and renamed over it, or written into
// the file there, at its size.
enum class Saved { Nothing, RenamedOver, InPlace };

// A replacement whose sound takes over the name of the old library's sound,
// killed as the archive's file has the name and the rows are not yet
// swapped, or once they are, with and without second names of one file:
// the next start has one library, each row with its own audio under its
// name, and nothing else in the folder. A take saved at the name before
// that start is the user's: it stays, and the old library's file is kept
// beside it, told once.
TEST(ReplaceLibraryDb, ANameTakenOverByAReplacementKilledMidwayEndsWithOneLibraryAndItsOwnAudio) {
    struct Case {
        const char* stage;
        bool hard_links;
        bool expect_new;
        Saved saved = Saved::Nothing;
    };
    const Case cases[] = {{"names-taken", true, false},
                          {"names-taken", false, false},
                          {"committed", false, true},
                          {"names-taken", true, false, Saved::RenamedOver},
                          {"names-taken", true, false, Saved::InPlace},
                          {"names-taken", false, false, Saved::RenamedOver}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stage) + (c.hard_links ? "" : ", without second names") +
                     (c.saved == Saved::RenamedOver ? ", a take then saved over the name"
                      : c.saved == Saved::InPlace   ? ", a take then written into the file there"
                                                    : ""));
        test::TempDir root;
        const AppPaths paths = app_paths_for_root(root.path());
        {
            auto core = create_core_state(paths);
            ASSERT_TRUE(core) << core.error();
            test::put(paths.library_dir + "/door.mp3", "the old library's audio");
            auto insert = (*core)->db.prepare(
                "INSERT INTO sounds (name, filename, filepath, category) VALUES ('Old', 'door.mp3', ?, 'Foley')");
            ASSERT_TRUE(insert && insert->bind(1, paths.library_dir + "/door.mp3") && insert->run());
        }
        const test::TheirArchive archive =
            test::archive_taking_ids(root.file("archive"), {{7, "door.mp3", "the archive's audio"}});

        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            g_stage_fd = fds[1];
            g_stop_stage = c.stage;
            test::g_refuse_hard_links = !c.hard_links;
            set_replace_stage_hook(stop_at_stage);
            if (auto core = create_core_state(paths)) (void)replace_library_db(**core, archive.db, archive.sounds);
            ::_exit(3);
        }
        ::close(fds[1]);
        Fd told(fds[0]);
        pollfd p{told.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 60000), 1) << "the replacement never reached the stage";
        char s = 0;
        const bool reached = ::read(told.get(), &s, 1) == 1;
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(reached) << "the replacement ended without reaching the stage";
        const std::string door = paths.library_dir + "/door.mp3";
        const std::string take = "a take saved here!!";
        if (c.saved == Saved::RenamedOver) {
            test::put(paths.library_dir + "/take.mp3", take);
            fs::rename(paths.library_dir + "/take.mp3", door);
        } else if (c.saved == Saved::InPlace) {
            ASSERT_EQ(take.size(), fs::file_size(door)) << "the take is not of the file's size";
            Fd fd(::open(door.c_str(), O_WRONLY | O_CLOEXEC));
            ASSERT_EQ(::pwrite(fd.get(), take.data(), take.size(), 0), static_cast<ssize_t>(take.size()));
        }
        if (c.saved != Saved::Nothing) {
            const std::string beside = paths.library_dir + "/door (kept by Nimbrel).mp3";
            {
                auto started = create_core_state(paths);
                ASSERT_TRUE(started) << started.error();
                const Json rows = test::library_rows(**started)["sounds"];
                ASSERT_EQ(rows.size(), 1u);
                EXPECT_EQ(rows[0].value("name", ""), "Old");
                EXPECT_EQ(test::read_file(door), take) << "the take saved at the name was replaced";
                EXPECT_EQ(test::read_file(beside), "the old library's audio");
                EXPECT_EQ(test::files_under(paths.library_dir),
                          (std::vector<std::string>{"door (kept by Nimbrel).mp3", "door.mp3"}));
                const std::string told = notice_at_start(*started);
                EXPECT_NE(told.find(beside), std::string::npos) << told;
            }
            // Done once: the next start leaves both as they are, and tells nothing.
            auto again = create_core_state(paths);
            ASSERT_TRUE(again) << again.error();
            EXPECT_EQ(test::read_file(door), take);
            EXPECT_EQ(test::read_file(beside), "the old library's audio");
            EXPECT_EQ(test::files_under(paths.library_dir),
                      (std::vector<std::string>{"door (kept by Nimbrel).mp3", "door.mp3"}));
            EXPECT_EQ(notice_at_start(*again), "");
            continue;
        }

        auto started = create_core_state(paths);
        ASSERT_TRUE(started) << started.error();
        const Json rows = test::library_rows(**started)["sounds"];
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].value("name", ""), c.expect_new ? "Theirs" : "Old");
        EXPECT_EQ(rows[0].value("filepath", ""), paths.library_dir + "/door.mp3");
        EXPECT_EQ(test::read_file(paths.library_dir + "/door.mp3"),
                  c.expect_new ? "the archive's audio" : "the old library's audio");
        EXPECT_EQ(test::files_under(paths.library_dir), std::vector<std::string>{"door.mp3"});
    }
}

}  // namespace
}  // namespace nb
