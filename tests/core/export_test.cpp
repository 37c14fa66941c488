/*
 * Exercises the library export: the archive's name, manifest, database snapshot and sound files,
 * and what happens when imports, deletions, trims, failing disks or pipes get in its way. Most
 * tests seed a library, point TMPDIR at a private folder, run the export directly with a fixed
 * time or through its route, then unpack the archive and compare it with the live library.
 * Overlapping work is made repeatable by stage hooks, plain functions called at named points of an
 * export or a rewrite. Hooks share state with their test through globals, which must be set before
 * the hook is installed.
 */
#include "core/archive/export.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>
#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "core/archive/import_job.h"
#include "base/fd.h"
#include "core/archive/zip.h"
#include "core/converter/output_names.h"
#include "core/library.h"
#include "core/library_health.h"
#include "core/rewrite/rewrite_file.h"
#include "core/router/router.h"
#include "core/tools.h"
#include "support/failing_disk.h"
#include "support/library_files.h"
#include "support/library_fixture.h"
#include "support/test_support.h"

using nb::test::EnvGuard;
using nb::test::files_under;
using nb::test::put;
using nb::test::TempDir;
using nb::test::TestLibrary;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Builds the time from sys_days, which counts in UTC, so the result doesn't depend on the TZ
// variable that the time stamp test changes.
std::chrono::system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
    using namespace std::chrono;
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
}

// Throws on an unreadable archive, since a function that returns a value can't use ASSERT; the
// test framework reports the exception as a failure of the running test. Names keep the listing's
// order, which one test below compares exactly.
std::vector<std::string> entry_names(const std::string& zip) {
    auto listing = nb::list_zip(nb::ZipSource{zip, {}}, 100000);
    if (!listing) throw std::runtime_error(listing.error());
    std::vector<std::string> names;
    for (const auto& e : listing->entries) names.push_back(e.name);
    return names;
}

// Ordering by id lets two databases be compared row by row. The function takes no lock itself, so
// a caller that reads the live library must hold the core's db_mutex around the call.
nb::Json sounds_of(nb::Database& db) {
    auto rows = nb::query_all_json_rows(db, "SELECT * FROM sounds ORDER BY id");
    if (!rows) throw std::runtime_error(rows.error());
    return *rows;
}

}  // namespace

TEST(ExportNames, TimeStampIsUtcWhateverTheLocalZone) {
    // Eight hours behind UTC in winter: if local time leaked in, the first case would read
    // 02-20-30 instead of 10-20-30.
    EnvGuard tz("TZ", "America/Los_Angeles");
    struct Case {
        std::chrono::system_clock::time_point t;
        const char* expected;
    };
    // Milliseconds are cut off, not rounded, so 30.999 seconds stays 30. The time's colons become
    // hyphens in the file name.
    const Case cases[] = {
        {utc(2025, 3, 1, 10, 20, 30, 999), "2025-03-01T10-20-30"},
        {utc(1999, 12, 31, 23, 59, 59), "1999-12-31T23-59-59"},
        {utc(2024, 2, 29, 0, 0, 0), "2024-02-29T00-00-00"},
    };
    for (const auto& c : cases) EXPECT_EQ(nb::export_time_stamp(c.t), c.expected);
}

TEST(ExportNames, ManifestIsByteExact) {
    // The platform is the fixed text win32 even though this test runs on a POSIX system, and there
    // is no line break after the closing brace.
    EXPECT_EQ(nb::export_manifest_text("2025-03-01T10:20:41.123Z", 7),
              "{\n  \"version\": \"1.0\",\n  \"exportedAt\": \"2025-03-01T10:20:41.123Z\",\n"
              "  \"platform\": \"win32\",\n  \"soundCount\": 7\n}");
}

TEST(ExportNames, TakenNamesGetTheSmallestFreeNumber) {
    struct Case {
        std::vector<std::string> taken;
        std::string expected;
    };
    // The plain name counts as the first choice, and gaps are filled: with B.zip and B (2).zip
    // taken the result is B (1).zip, and a lone B (1).zip leaves B.zip free.
    const Case cases[] = {
        {{}, "B.zip"},
        {{"B.zip"}, "B (1).zip"},
        {{"B.zip", "B (1).zip"}, "B (2).zip"},
        {{"B (1).zip"}, "B.zip"},
        {{"B.zip", "B (2).zip"}, "B (1).zip"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        fs::create_directories(dir.file("out"));
        for (const auto& t : c.taken) put(dir.file("out/" + t), "taken");
        put(dir.file("new.zip"), "fresh");
        auto placed = nb::place_export_file(dir.file("new.zip"), dir.file("out"), "B");
        ASSERT_TRUE(placed) << placed.error();
        EXPECT_EQ(*placed, dir.file("out/" + c.expected));
        EXPECT_EQ(nb::test::read_file(*placed), "fresh");
        // Finding a free name must never overwrite an archive that is already there, so the older
        // files are read back too.
        for (const auto& t : c.taken) EXPECT_EQ(nb::test::read_file(dir.file("out/" + t)), "taken");
    }
}

TEST(ExportLibrary, WritesTheArchiveLayoutWithASnapshotAndTheLibraryFiles) {
    TempDir temp;
    TestLibrary lib;
    EnvGuard tmpdir("TMPDIR", temp.path());
    auto& core = *lib.core();
    nb::test::SoundSeed a = nb::test::sound_seed("Door");
    a.filename = "door.mp3";
    a.filepath = core.paths.library_dir + "/Foley/door.mp3";
    a.times_played = 4;
    a.is_favorite = true;
    auto with_file = [](const char* name) {
        nb::test::SoundSeed seed = nb::test::sound_seed(name);
        seed.filename = std::string(name) + ".mp3";
        seed.write_file = true;
        return seed;
    };
    lib.add_sound(a);
    lib.add_sound(with_file("Boom"));
    // Door had id 1, so Boom keeps 2 and Rain gets 3. Door's file is still written below and still
    // archived: files in the library folder travel even when no row names them, which is why five
    // sound files go with a soundCount of 2.
    lib.exec("DELETE FROM sounds WHERE name = 'Door'");  // ids with a gap travel as they are
    lib.add_sound(with_file("Rain"));
    put(core.paths.library_dir + "/Foley/door.mp3", std::string(3000, 'd'));
    // Covers nested folders, a space and a non-ASCII letter in an entry name, along with a larger
    // file.
    put(core.paths.library_dir + "/Impacts/Big/Café boom.wav", std::string(70000, '\x01'));
    put(core.paths.library_dir + "/top.mp3", "t");

    const auto start = utc(2025, 3, 1, 10, 20, 30);
    // The fixed start time only decides the archive's name. The manifest's exportedAt comes from
    // the real clock, so it is checked against a range that begins here.
    const auto before = std::chrono::system_clock::now();
    auto reply = nb::export_library_at(core, start);
    ASSERT_TRUE(reply) << reply.error();
    const std::string base = "Nimbrel-Export-2025-03-01T10-20-30";
    const std::string zip = core.paths.user_downloads_dir + "/" + base + ".zip";
    EXPECT_EQ(reply->status, 200);
    // The whole body is compared, so a leftOut list must not appear when every row has its file.
    EXPECT_EQ(nb::json_dump(reply->body), nb::json_dump(nb::Json{{"success", true}, {"savedTo", zip}}));
    EXPECT_TRUE(fs::is_empty(temp.path())) << "nothing temporary stays behind";

    // One top folder; every entry lies inside it.
    const auto names = entry_names(zip);
    ASSERT_FALSE(names.empty());
    for (const auto& n : names) EXPECT_EQ(n.rfind(base + "/", 0), 0u) << "[" << n << "]";

    // Unpacked by another program, the tree is the library's.
    TempDir out;
    auto unpacked = nb::run_tool("bsdtar", {"-x", "-f", zip, "-C", out.path()}, std::nullopt, 30s);
    ASSERT_TRUE(unpacked) << unpacked.error();
    EXPECT_EQ(files_under(out.file(base)),
              (std::vector<std::string>{"data/nimbrel.db", "manifest.json", "sfx-library/Boom.mp3",
                                        "sfx-library/Foley/door.mp3", "sfx-library/Impacts/Big/Café boom.wav",
                                        "sfx-library/Rain.mp3", "sfx-library/top.mp3"}));
    for (const char* f : {"Foley/door.mp3", "Impacts/Big/Café boom.wav", "top.mp3"}) {
        EXPECT_EQ(nb::test::read_file(out.file(base + "/sfx-library/" + f)),
                  nb::test::read_file(core.paths.library_dir + "/" + f));
    }

    const std::string manifest = nb::test::read_file(out.file(base + "/manifest.json"));
    std::smatch m;
    ASSERT_TRUE(std::regex_match(manifest, m,
                                 std::regex("\\{\n  \"version\": \"1\\.0\",\n  \"exportedAt\": \"(.*)\",\n"
                                            "  \"platform\": \"win32\",\n  \"soundCount\": 2\n\\}")))
        << manifest;
    ASSERT_TRUE(std::regex_match(m[1].str(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << m[1];
    // Both limits have the same fixed-width UTC form as the manifest's value, so comparing the
    // texts compares the times.
    const std::string lower = nb::rfc3339_utc_millis(nb::unix_millis(before));
    const std::string upper = nb::rfc3339_utc_millis(nb::now_millis());
    EXPECT_LE(lower, m[1].str());
    EXPECT_GE(upper, m[1].str());

    // The snapshot is a self-contained copy with the same rows and ids.
    EXPECT_FALSE(fs::exists(out.file(base + "/data/nimbrel.db-wal")));
    auto snap = nb::Database::open(out.file(base + "/data/nimbrel.db"));
    ASSERT_TRUE(snap);
    nb::Json live;
    {
        // The live database is shared through the core and is read under its mutex. The unpacked
        // snapshot belongs to this test alone and needs no lock.
        std::lock_guard<std::mutex> lock(core.db_mutex);
        live = sounds_of(core.db);
    }
    EXPECT_EQ(sounds_of(*snap), live);
    // Shows that the ids really have a gap here. Without it, the comparison above would also pass
    // for a snapshot that numbered its rows afresh.
    EXPECT_EQ(live[0]["id"], 2);

    // A second export in the same second takes the next name.
    auto again = nb::export_library_at(core, start);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body["savedTo"], core.paths.user_downloads_dir + "/" + base + " (1).zip");
}

TEST(ExportLibrary, LeavesOutTheWorkInProgressOfRunningImportsAndRewrites) {
    TempDir temp;
    TestLibrary lib;
    EnvGuard tmpdir("TMPDIR", temp.path());
    auto& core = *lib.core();
    // None of these files has a row, so only their names decide. The staging file, the import
    // folder and the rewrite file must be left out, the last of them also inside a subfolder.
    put(core.paths.library_dir + "/Foley/door.mp3", "d");
    put(core.paths.library_dir + "/.nimbrel-staging-12-0.mp3", "half");
    put(core.paths.library_dir + "/.nimbrel-import-abc-XYZ123/clip.mp3", "half");
    put(core.paths.library_dir + "/Foley/.nbw-0a1b2c3d4e5f.mp3", "a trim or normalisation's half-written file");
    // A leading dot alone is no reason to leave a file out. This one matches none of the
    // work-in-progress names and must be exported.
    put(core.paths.library_dir + "/.hidden-but-ours.mp3", "h");

    auto reply = nb::export_library_at(core, utc(2025, 3, 1, 10, 20, 30));
    ASSERT_TRUE(reply) << reply.error();
    const std::string base = "Nimbrel-Export-2025-03-01T10-20-30";
    std::vector<std::string> files;
    for (const auto& n : entry_names(reply->body["savedTo"].get<std::string>())) {
        // Folder entries end in a slash and are skipped. The rest lose the top folder and its
        // slash, so "<base>/manifest.json" becomes "manifest.json".
        if (n.back() != '/') files.push_back(n.substr(base.size() + 1));
    }
    // The order of entries inside the archive isn't part of what this test checks.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"data/nimbrel.db", "manifest.json", "sfx-library/.hidden-but-ours.mp3",
                                               "sfx-library/Foley/door.mp3"}));
}

namespace {
// The sound the export stage hook deletes, through the route, once the
// export has put its first file into the archive.
nb::CoreHandle g_deleting_core;
// Zero means there is nothing to delete. The hook sets it back to zero when it acts, which the
// test later reads as proof that the deletion was attempted during the export.
std::int64_t g_doomed = 0;
void delete_after_first_file(const char* stage) {
    if (std::string_view(stage) != "export-file" || g_doomed == 0) return;
    // Cleared before the request is sent, so the calls for later files return at the check above
    // and the sound is deleted just once. The request finishes inside the hook, before the export
    // continues.
    const std::int64_t id = std::exchange(g_doomed, 0);
    (void)nb::route_api_request(g_deleting_core, "DELETE", {"sounds", std::to_string(id)}, {}, nb::Json());
}
}  // namespace

// A sound deleted while the export runs, or whose file was already missing,
// is left out of the archive's files and rows alike and named in the reply,
// so the archive can still replace a library.
TEST(ExportLibrary, ASoundWhoseFileIsGoneIsLeftOutAndTheArchiveStaysImportable) {
    TempDir temp;
    TestLibrary lib;
    EnvGuard tmpdir("TMPDIR", temp.path());
    auto& core = *lib.core();
    std::map<std::string, std::int64_t> id;
    for (const char* name : {"A", "B", "C", "D"}) {
        nb::test::SoundSeed seed = nb::test::sound_seed(name);
        seed.filename = std::string(name) + ".mp3";
        seed.write_file = std::string_view(name) != "D";  // D's file went before the export
        id[name] = lib.add_sound(seed);
    }
    lib.exec("INSERT INTO collections (name) VALUES ('Set')");
    // The collection holds one sound that will be deleted and one that stays, to show that
    // memberships of a left-out sound don't reach the archive.
    lib.exec("INSERT INTO collection_sounds (collection_id, sound_id) VALUES (1, " + std::to_string(id["B"]) +
             "), (1, " + std::to_string(id["C"]) + ")");

    // The hook can't see the test's local variables, so it gets its own handle to the core. After
    // the export the hook is removed first and the handle then released, so that the global
    // doesn't keep this library's core alive beyond the test.
    g_deleting_core = lib.core();
    g_doomed = id["B"];
    nb::set_export_stage_hook(delete_after_first_file);
    auto reply = lib.request("POST", "/api/library/export");
    nb::set_export_stage_hook(nullptr);
    g_deleting_core.reset();
    ASSERT_EQ(reply.status, 200) << nb::json_dump(reply.body);
    ASSERT_EQ(g_doomed, 0) << "B was deleted while the export ran";
    // B went during the export and D had no file from the start; both are reported in the same
    // way, by id and name.
    EXPECT_EQ(reply.body["leftOut"],
              (nb::Json{{{"id", id["B"]}, {"name", "B"}}, {{"id", id["D"]}, {"name", "D"}}}));

    const std::string zip = reply.body["savedTo"].get<std::string>();
    const std::string base = fs::path(zip).stem().string();
    TempDir out;
    ASSERT_TRUE(nb::extract_zip(nb::ZipSource{zip, {}}, out.path()));
    EXPECT_EQ(files_under(out.file(base)), (std::vector<std::string>{"data/nimbrel.db", "manifest.json",
                                                                     "sfx-library/A.mp3", "sfx-library/C.mp3"}));
    // Four rows less the two left out: the manifest counts the sounds that are in the archive, not
    // those in the library when the export began.
    EXPECT_NE(nb::test::read_file(out.file(base + "/manifest.json")).find("\"soundCount\": 2\n}"), std::string::npos);
    {
        auto snap = nb::Database::open(out.file(base + "/data/nimbrel.db"));
        ASSERT_TRUE(snap);
        std::vector<std::string> names;
        for (const auto& row : sounds_of(*snap)) names.push_back(row["name"].get<std::string>());
        EXPECT_EQ(names, (std::vector<std::string>{"A", "C"}));
        // Joins all member ids into one text. With B as 2 and C as 3 the result must be "3"; a
        // membership of B left behind would make it "2,3".
        auto members = snap->prepare("SELECT group_concat(sound_id) FROM collection_sounds");
        ASSERT_TRUE(members && *members->step());
        EXPECT_EQ(members->column_text(0), std::to_string(id["C"]));
    }

    // Replacing a second, empty library is the real check that rows and files of the archive
    // agree: both remaining sounds must be imported.
    TestLibrary other;
    auto replaced = nb::import_library_archive(*other.core(), nb::ZipSource{zip, {}}, "replace");
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ((*replaced)["imported"], 2);
}

namespace {
// A trim that holds once its new file has the sound's name, before its row
// says so, until the test lets it go on; and an export that waits after its
// first file until the trim is there.
std::string g_trim_renamed_mark;
// The two sides signal each other through marker files rather than variables, because the trim may
// run in a forked process that doesn't share this memory.
std::string g_trim_go_mark;
bool g_export_waited = false;

// Polls, since the file may come from another process. It gives up after 60 seconds, scaled for
// slow machines. The hooks ignore the result, so a lost signal lets both sides run on to the
// test's assertions instead of hanging forever.
bool wait_for_path(const std::string& path) {
    const auto until = std::chrono::steady_clock::now() + nb::test::scaled(60s);
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The mark is written before the wait begins. In the other order the export would wait for the
// trim while the trim waited to be released.
void hold_trim_after_rename(const char* stage) {
    if (std::string_view(stage) != "rewrite-renamed") return;
    nb::test::write_file(g_trim_renamed_mark, "renamed");
    (void)wait_for_path(g_trim_go_mark);
}

void wait_for_the_trim_after_first_file(const char* stage) {
    // The exchange runs only when the stage matches, because the condition stops at its first true
    // part. Other stages therefore don't use up the single wait, and later files pass without one.
    if (std::string_view(stage) != "export-file" || std::exchange(g_export_waited, true)) return;
    (void)wait_for_path(g_trim_renamed_mark);
}

}  // namespace

// A sound trimmed, by another process or by the program itself, while the
// export runs: the trim replaces the file after the export took its
// snapshot, and the export reads the new file while the trim is about to
// update the row. Every row of the archive still describes the file beside
// it, so a replacement from the archive gives sounds that are what they say.
TEST(ExportLibrary, ASoundTrimmedWhileTheExportRunsKeepsItsRowAndFileTogether) {
    struct Case {
        const char* label;
        bool other_process;
    };
    // The same overlap is tried from two sides, since a lock that keeps out another process does
    // not by itself keep out another thread of the same process.
    for (const Case c : {Case{"another process", true}, Case{"the program itself", false}}) {
        SCOPED_TRACE(c.label);
        TempDir temp;
        TestLibrary lib;
        EnvGuard tmpdir("TMPDIR", temp.path());
        auto& core = *lib.core();
        std::map<std::string, std::int64_t> id;
        // b-long.wav is the sound that gets trimmed; a-first.wav gives the export a first file to
        // pause after. Both rows start with the true duration and size of their files, so a
        // mismatch found later can only come from the overlap.
        for (const auto& [name, seconds] : {std::pair{"a-first.wav", 1.0}, std::pair{"b-long.wav", 6.0}}) {
            nb::test::make_tone(core.paths.library_dir + "/" + name, seconds);
            nb::test::SoundSeed seed = nb::test::sound_seed(name, seconds,
                                                            fs::file_size(core.paths.library_dir + "/" + name));
            seed.filename = name;
            id[name] = lib.add_sound(seed);
        }
        // Set before the fork below, so that the child process starts with the same marker paths
        // in its copy of memory.
        g_trim_renamed_mark = temp.file("renamed");
        g_trim_go_mark = temp.file("go");
        g_export_waited = false;
        // From 1 to 2.5 seconds leaves 1.5 seconds of the original 6, the length checked at the
        // end.
        const nb::Json trim_body{{"id", id["b-long.wav"]}, {"startTime", 1}, {"endTime", 2.5}};

        pid_t child = -1;
        std::future<nb::ApiResponse> own_trim;
        if (c.other_process) {
            // The child opens its own core state on the same paths, as a second running program
            // would, and installs the rewrite hook only in its own memory. It leaves through _exit
            // so that neither the test framework nor the destructors of the parent's objects run
            // twice. Exit code 2 means the library couldn't be opened, 1 that the trim failed.
            child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                nb::set_rewrite_stage_hook(hold_trim_after_rename);
                auto other = nb::create_core_state(core.paths);
                if (!other) ::_exit(2);
                auto trimmed = nb::route_api_request(*other, "POST", {"sounds", "trim"}, {}, trim_body);
                ::_exit(trimmed && trimmed->status == 200 ? 0 : 1);
            }
        } else {
            nb::set_rewrite_stage_hook(hold_trim_after_rename);
            own_trim = std::async(std::launch::async,
                                  [&] { return lib.request("POST", "/api/sounds/trim", {}, trim_body); });
        }
        // The trim goes on once the export waits for it, or once the export
        // is done without waiting.
        std::atomic<bool> exported{false};
        // Breaks a circular wait. The trim holds until the go file appears, and the export may be
        // waiting for a lock that the trim holds, so neither would move on its own. This thread
        // writes the file as soon as this process is seen waiting for a lock.
        std::thread release([&] {
            while (!exported.load() && !nb::test::waits_for_a_lock(::getpid())) std::this_thread::sleep_for(2ms);
            nb::test::write_file(g_trim_go_mark, "go");
        });
        nb::set_export_stage_hook(wait_for_the_trim_after_first_file);
        auto reply = nb::export_library_at(core, utc(2025, 3, 1, 10, 20, 30));
        nb::set_export_stage_hook(nullptr);
        // Ends the release thread's loop when the export finished without ever waiting for a lock;
        // without it the join below would never return.
        exported.store(true);
        release.join();
        if (c.other_process) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        } else {
            // The result is collected before the hook is removed, so the trim running on the other
            // thread has finished with it.
            EXPECT_EQ(own_trim.get().status, 200);
            nb::set_rewrite_stage_hook(nullptr);
        }
        // Checked only now, after the thread is joined and the trim has ended. A failed ASSERT
        // leaves the function at once, and destroying a thread that is still joinable would end
        // the whole program.
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_FALSE(reply->body.contains("leftOut"));
        ASSERT_TRUE(fs::exists(g_trim_renamed_mark)) << "the trim ran while the export did";

        const std::string zip = reply->body["savedTo"].get<std::string>();
        const std::string base = fs::path(zip).stem().string();
        TempDir out;
        ASSERT_TRUE(nb::extract_zip(nb::ZipSource{zip, {}}, out.path()));
        auto snap = nb::Database::open(out.file(base + "/data/nimbrel.db"));
        ASSERT_TRUE(snap);
        const nb::Json archived = sounds_of(*snap);
        nb::Json live;
        {
            std::lock_guard<std::mutex> lock(core.db_mutex);
            live = sounds_of(core.db);
        }
        ASSERT_EQ(archived.size(), 2u);
        ASSERT_EQ(live.size(), 2u);
        // Each archived row is held against two things: the file beside it, by size and measured
        // duration, and the live row after the trim. The second check means the archive must carry
        // the new values, not a matching pair from before the trim.
        for (std::size_t i = 0; i < 2; ++i) {
            const nb::Json& row = archived[i];
            const std::string name = row["filename"].get<std::string>();
            SCOPED_TRACE(name);
            const std::string file = out.file(base + "/sfx-library/" + name);
            EXPECT_EQ(row["file_size"], fs::file_size(file));
            EXPECT_NEAR(row["duration"].get<double>(), nb::probe_duration(core.paths.tools_dir, file, false), 0.05);
            for (const char* column : {"duration", "file_size", "waveform_data"}) {
                EXPECT_EQ(row[column], live[i][column]) << column;
            }
        }
        // Rows are ordered by id, so index 1 is b-long.wav, added second.
        EXPECT_NEAR(archived[1]["duration"].get<double>(), 1.5, 0.05);
    }
}

// Only an archive whose writer is gone is taken away at start-up: another
// running program may be exporting into the same Downloads folder.
TEST(ExportLeftovers, OnlyThoseOfAGoneWriterAreRemoved) {
    TempDir dir;
    // Yields a process id that belongs to no running process. The waitpid is needed: until a
    // finished child has been waited for, it remains as a zombie and its id still counts as
    // existing.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string dead = ".nimbrel-export-" + std::to_string(gone) + "-";
    const std::string mine = ".nimbrel-export-" + std::to_string(::getpid()) + "-";
    struct Case {
        std::string name;
        bool removed;
    };
    // The name must start with the prefix and continue with a process id. A finished export, a
    // name without a number and a name with something before the prefix all stay.
    const Case cases[] = {
        {dead + "a1b2c3.zip", true},
        {mine + "d4e5f6.zip", false},             // this process is writing it
        {dead + "locked.zip", false},             // its writer's lock is held (a process id of another machine)
        {"Nimbrel-Export-2025-03-01T10-20-30.zip", false},
        {".nimbrel-export-notapid.zip", false},
        {"x" + dead + "a1b2c3.zip", false},
    };
    for (const auto& c : cases) put(dir.file(c.name), "partial");
    // An flock lock belongs to the open file, not to the process, so the clean-up meets it as a
    // conflict when it opens the same file again in this process. The descriptor lives until the
    // end of the test, which keeps the lock held during the clean-up.
    nb::Fd held(::open(dir.file(dead + "locked.zip").c_str(), O_RDONLY));
    ASSERT_TRUE(held.valid());
    // Taken through another open file, as another process would hold it.
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

    nb::remove_export_leftovers(dir.path());
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir.file(c.name)), !c.removed) << c.name;
}

TEST(ExportLibrary, AnEmptyLibraryWithoutLibraryFolderStillHasManifestAndDatabase) {
    TempDir temp;
    TestLibrary lib;
    EnvGuard tmpdir("TMPDIR", temp.path());
    auto& core = *lib.core();
    fs::remove_all(core.paths.library_dir);

    // Through the route, as the interface sends it.
    auto reply = lib.request("POST", "/api/library/export");
    ASSERT_EQ(reply.status, 200) << nb::json_dump(reply.body);
    const std::string zip = reply.body["savedTo"].get<std::string>();
    ASSERT_TRUE(fs::is_regular_file(zip));
    const std::string base = fs::path(zip).stem().string();
    EXPECT_EQ(base.rfind("Nimbrel-Export-", 0), 0u);
    // Compared in archive order and including folder entries. With no library folder to copy there
    // is no sfx-library entry at all, not even an empty one.
    EXPECT_EQ(entry_names(zip), (std::vector<std::string>{base + "/", base + "/manifest.json", base + "/data/",
                                                          base + "/data/nimbrel.db"}));
    EXPECT_TRUE(fs::is_empty(temp.path()));

    TempDir out;
    ASSERT_TRUE(nb::extract_zip(nb::ZipSource{zip, {}}, out.path()));
    EXPECT_NE(nb::test::read_file(out.file(base + "/manifest.json")).find("\"soundCount\": 0\n}"), std::string::npos);
    auto snap = nb::open_library_db(out.file(base + "/data/nimbrel.db"));
    ASSERT_TRUE(snap);
    EXPECT_TRUE(sounds_of(*snap).empty());
}

TEST(ExportLibrary, FailuresAnswerTheSystemsTextAndLeaveNothingBehind) {
    TempDir temp;
    TestLibrary lib;
    EnvGuard tmpdir("TMPDIR", temp.path());
    auto& core = *lib.core();
    lib.add_sound(nb::test::sound_seed("Boom"));

    // The Downloads folder cannot be made: a file stands in its way.
    put(core.paths.user_downloads_dir, "a file");
    auto reply = lib.request("POST", "/api/library/export");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(nb::json_dump(reply.body), "{\"error\":\"Not a directory (os error 20)\"}");
    EXPECT_TRUE(fs::is_empty(temp.path()));
    // The obstacle is removed so that the second half can fail only because of the unreadable
    // file.
    fs::remove(core.paths.user_downloads_dir);

    // A library file that cannot be read ends the export with the system's text.
    put(core.paths.library_dir + "/secret.mp3", "x");
    ::chmod((core.paths.library_dir + "/secret.mp3").c_str(), 0);
    // A privileged user can read the file in spite of mode 0. The export would then rightly
    // succeed, so this half runs only where the access is really refused.
    if (::access((core.paths.library_dir + "/secret.mp3").c_str(), R_OK) != 0) {
        auto denied = nb::export_library(core);
        ASSERT_FALSE(denied);
        EXPECT_EQ(denied.error(), "Permission denied (os error 13)");
        EXPECT_TRUE(fs::is_empty(temp.path()));
        // The Downloads folder may have been created before the failure, but it must not contain a
        // finished or partial archive.
        EXPECT_FALSE(fs::exists(core.paths.user_downloads_dir) && !fs::is_empty(core.paths.user_downloads_dir));
    }
}

// A sound's file that the disk fails to read, as it is opened or part-way
// through, ends the export as that read, naming the folder the file lies
// in: never as a change of the Downloads folder's disk that failed, which
// holds no archive afterwards.
TEST(ExportLibrary, ASoundFileTheDiskFailsToReadIsToldAsThatReadNamingItsFolder) {
    struct Case {
        const char* name;
        nb::test::FailingDisk disk;
    };
    const Case cases[] = {
        {"the read fails part-way", {}},
        {"the open fails", {.past = 2, .opens = true}},
    };
    // Taken by copy because the file that should fail is known only after this case's library
    // exists; it is filled in below.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        EnvGuard home_env("HOME", home.path());
        TestLibrary lib;
        const std::string folder = lib.core()->paths.library_dir + "/Impacts";
        fs::create_directories(folder);
        const std::string file = folder + "/boom.wav";
        // At 256 KiB the file is large enough for a read to begin well and then fail part-way
        // through.
        put(file, std::string(256 * 1024, 'x'));
        c.disk.files = {file};
        const std::vector<nb::Json> answers = nb::test::answers_on_failing_disk(
            lib.root(), {nb::Json{{"method", "POST"}, {"path", "/api/library/export"}}}, c.disk);
        ASSERT_EQ(answers.size(), 1u);
        // The answer is 503 here, while the blocked Downloads folder in the test above gives 500.
        // The text names the folder of the sound, not the sound's file and not Downloads.
        EXPECT_EQ(answers[0], (nb::Json{{"status", 503}, {"body", {{"error", nb::unreadable_file_text(folder)}}}}));
        const std::string downloads = lib.core()->paths.user_downloads_dir;
        EXPECT_TRUE(!fs::exists(downloads) || fs::is_empty(downloads)) << "an archive was left in Downloads";
    }
}

TEST(CountSounds, CountsRowsAndGivesZeroWhenItCannot) {
    TestLibrary lib;
    EXPECT_EQ(nb::count_sounds(*lib.core()), 0);
    lib.add_sound();
    lib.add_sound();
    EXPECT_EQ(nb::count_sounds(*lib.core()), 2);
    // Makes the count query itself fail. The result is 0 just as for an empty library, so a caller
    // can't tell the two apart from the number.
    lib.exec("DROP TABLE sounds");
    EXPECT_EQ(nb::count_sounds(*lib.core()), 0);
}

TEST(CopyDirRecursive, CopiesTheTreeOverTheTargetAndKeepsOtherFiles) {
    TempDir dir;
    put(dir.file("src/a.mp3"), "new a");
    put(dir.file("src/deep/er/b.mp3"), "b");
    fs::create_directories(dir.file("src/empty"));
    put(dir.file("dst/a.mp3"), "old a");
    put(dir.file("dst/other.mp3"), "other");
    // The copy merges: a.mp3 is replaced, other.mp3 stays, and missing folders are created on the
    // way.
    ASSERT_TRUE(nb::copy_dir_recursive(dir.file("src"), dir.file("dst")));
    EXPECT_EQ(files_under(dir.file("dst")), (std::vector<std::string>{"a.mp3", "deep/er/b.mp3", "other.mp3"}));
    EXPECT_EQ(nb::test::read_file(dir.file("dst/a.mp3")), "new a");
    // Checked separately because the list of files above doesn't show a folder without files in
    // it.
    EXPECT_TRUE(fs::is_directory(dir.file("dst/empty")));

    auto missing = nb::copy_dir_recursive(dir.file("nope"), dir.file("dst2"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

namespace {
// Puts a pipe in place of the first file the export has looked at, before
// it opens it, and tells the test it did.
std::string g_fifo_path;
// Atomic because the hook sets it on the export's thread while the test's thread polls it.
std::atomic<bool> g_fifo_made{false};
void fifo_after_check(const char* stage) {
    if (std::string_view(stage) != "export-checked" || g_fifo_made.load()) return;
    // The regular file has to go first, since mkfifo fails when the name already exists.
    fs::remove(g_fifo_path);
    ::mkfifo(g_fifo_path.c_str(), 0644);
    // Set only after the pipe has been made, so a test that sees true knows the pipe is in place.
    // It also keeps later checks from replacing the file again.
    g_fifo_made = true;
}
}  // namespace

// A sound's file that becomes a pipe between the export's look at it and its
// open: the export answers, naming the file, and a trim of another sound,
// which waits for the export's hold on the sounds' files, still finishes.
TEST(ExportLibrary, AFileThatBecomesAPipeIsRefusedAndHoldsNoRewrite) {
    TempDir temp;
    TestLibrary lib;
    EnvGuard tmpdir("TMPDIR", temp.path());
    const std::string library = lib.core()->paths.library_dir;
    for (const char* name : {"A.mp3", "B.mp3"}) {
        // Real audio is needed because the trim of B has to process its file; a few placeholder
        // bytes wouldn't do. Two seconds leave room for the cut from 0 to 1.
        auto made = nb::run_tool("ffmpeg",
                                 {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-codec:a",
                                  "libmp3lame", library + "/" + name},
                                 std::nullopt, std::chrono::milliseconds(60000));
        ASSERT_TRUE(made) << made.error();
    }
    nb::test::SoundSeed a = nb::test::sound_seed("A");
    a.filename = "A.mp3";
    lib.add_sound(a);
    nb::test::SoundSeed b = nb::test::sound_seed("B");
    b.filename = "B.mp3";
    const auto b_id = lib.add_sound(b);

    g_fifo_path = library + "/A.mp3";
    g_fifo_made = false;
    nb::set_export_stage_hook(fifo_after_check);
    // Runs on its own thread because opening a pipe for reading blocks until a writer appears, and
    // the test must be able to notice that and go on.
    auto exporting = std::async(std::launch::async, [&] { return lib.request("POST", "/api/library/export"); });
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!g_fifo_made && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(g_fifo_made) << "the export never reached its first file";
    // Started only once the pipe is in place, so that if the export were stuck on it, this trim
    // would have to wait behind it.
    auto trimming = std::async(std::launch::async, [&] {
        return lib.request("POST", "/api/sounds/trim", {}, nb::Json{{"id", b_id}, {"startTime", 0}, {"endTime", 1}});
    });
    // Both outcomes are noted before anything is released. If the export hangs, the code below
    // frees it, and these values still make the test fail.
    const bool exported = exporting.wait_for(30s) == std::future_status::ready;
    const bool trimmed = trimming.wait_for(30s) == std::future_status::ready;
    if (!exported) {
        // A writer's open and close releases the reader stuck in its open.
        nb::Fd writer(::open(g_fifo_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    }
    // get waits without a limit, which is why a stuck export has to be released first.
    auto export_reply = exporting.get();
    auto trim_reply = trimming.get();
    // Removed only after both requests have ended, so no other thread is still using the hook.
    nb::set_export_stage_hook(nullptr);

    EXPECT_TRUE(exported) << "the export waited on the pipe";
    EXPECT_TRUE(trimmed) << "the trim waited behind the export";
    EXPECT_EQ(export_reply.status, 500);
    // The text names the file by its name and gives the reason, unlike the disk failure above,
    // which names the folder.
    EXPECT_EQ(export_reply.body.value("error", ""), "Could not read A.mp3: Not a regular file");
    EXPECT_EQ(trim_reply.status, 200) << nb::json_dump(trim_reply.body);
}
