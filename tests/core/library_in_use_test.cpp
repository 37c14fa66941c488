// The library's own database handed to the program as if it were a sound or
// an archive: the program never reads it as a file, so SQLite's locks on it
// stay and another program that opens and closes the library leaves its log
// in place.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "base/database_files.h"
#include "core/archive/export.h"
#include "core/archive/import_job.h"
#include "core/archive/zip.h"
#include "core/core_state.h"
#include "core/file_import.h"
#include "core/library.h"
#include "core/library_health.h"
#include "core/paths.h"
#include "support/library_files.h"
#include "support/library_fixture.h"
#include "support/other_program.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using nb::test::other_program;

void add_collection(nb::CoreState& core, const std::string& name) {
    std::lock_guard<std::mutex> lock(core.db_mutex);
    auto insert = core.db.prepare("INSERT INTO collections (name) VALUES (?)");
    ASSERT_TRUE(insert) << insert.error();
    ASSERT_TRUE(insert->bind_all({name}));
    ASSERT_TRUE(insert->run());
}

struct Scene {
    nb::test::TempDir home;
    nb::test::TempDir elsewhere;
    nb::CoreHandle core;
    std::string db;
    std::string link_elsewhere;  // a link to the database outside the library
    std::string link_in_library;  // one among the sounds' files
};

struct Case {
    const char* label;
    std::function<void(Scene&)> act;
};

TEST(LibraryInUse, NothingTheUserHandsOverReadsItAsAFile) {
    const Case cases[] = {
        {"the database dropped on the window",
         [](Scene& s) {
             auto reply = nb::import_paths(*s.core, nb::Json{{"paths", {s.db}}});
             ASSERT_TRUE(reply);
             const nb::Json& result = reply->body["results"][0];
             EXPECT_EQ(result["status"], "error");
             EXPECT_EQ(result["error"], nb::kOpenDatabaseFileText);
         }},
        {"a link to it dropped on the window",
         [](Scene& s) {
             auto reply = nb::import_paths(*s.core, nb::Json{{"paths", {s.link_elsewhere}}});
             ASSERT_TRUE(reply);
             EXPECT_EQ(reply->body["results"][0]["error"], nb::kOpenDatabaseFileText);
         }},
        {"the database chosen as an archive to merge",
         [](Scene& s) {
             auto merged = nb::import_library_archive(*s.core, nb::ZipSource{s.db, {}}, "merge");
             ASSERT_FALSE(merged);
             EXPECT_NE(merged.error().find(nb::kOpenDatabaseFileText), std::string::npos) << merged.error();
         }},
        {"an export of a library folder that links to it",
         [](Scene& s) {
             auto exported = nb::export_library(*s.core);
             ASSERT_TRUE(exported) << exported.error();
             auto listing = nb::list_zip(nb::ZipSource{exported->body["savedTo"].get<std::string>(), {}}, 100);
             ASSERT_TRUE(listing) << listing.error();
             for (const auto& entry : listing->entries) {
                 EXPECT_EQ(entry.name.find("library-copy.mp3"), std::string::npos) << entry.name;
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Scene s;
        nb::AppPaths paths = nb::app_paths_for_root(s.home.path());
        paths.user_downloads_dir = s.elsewhere.file("downloads");
        auto made = nb::create_core_state(paths);
        ASSERT_TRUE(made) << made.error();
        s.core = std::move(made).value();
        s.db = paths.db_path;
        s.link_elsewhere = s.elsewhere.file("library-copy.mp3");
        s.link_in_library = paths.library_dir + "/library-copy.mp3";
        ASSERT_EQ(::symlink(s.db.c_str(), s.link_elsewhere.c_str()), 0);
        ASSERT_EQ(::symlink(s.db.c_str(), s.link_in_library.c_str()), 0);
        ASSERT_NO_FATAL_FAILURE(add_collection(*s.core, "before"));

        ASSERT_NO_FATAL_FAILURE(c.act(s));

        EXPECT_EQ(other_program(s.db, "SELECT count(*) FROM collections"), "1");
        EXPECT_TRUE(fs::exists(s.db + "-wal")) << "the other program took itself for the library's last user";
        ASSERT_NO_FATAL_FAILURE(add_collection(*s.core, "after"));
        EXPECT_EQ(other_program(s.db, "SELECT name FROM collections ORDER BY id"), "before\nafter");
    }
}

// A statement still unfinished keeps its connection open past the close,
// and with it SQLite's locks.
TEST(LibraryInUse, AConnectionOutlivingItsCloseKeepsItsLocks) {
    nb::test::TempDir dir;
    const std::string db = dir.file("library.db");
    auto library = nb::open_library_db(db);
    ASSERT_TRUE(library) << library.error();
    ASSERT_TRUE(library->exec("INSERT INTO collections (name) VALUES ('kept')"));
    auto unfinished = library->prepare("SELECT name FROM collections");
    ASSERT_TRUE(unfinished) << unfinished.error();
    ASSERT_TRUE(unfinished->step());
    library->close();

    EXPECT_EQ(other_program(db, "SELECT count(*) FROM collections"), "1");
    EXPECT_TRUE(fs::exists(db + "-wal")) << "the other program took itself for the library's last user";
    EXPECT_EQ(unfinished->column_text(0), "kept");
}

// Another program holds the library's write lock longer than the program
// waits for it. A delete, an import of a file, adding a download to the
// library, a merge of an archive and a replacement of the library from its
// own export each say that the library is busy and nothing was changed,
// answered as the condition it is, and every row and file stays as it was.
TEST(LibraryInUse, ChangesMeetingALibraryBusyInAnotherProgramSaySoAndChangeNothing) {
    nb::test::TestLibrary lib;
    nb::CoreState& core = *lib.core();
    nb::test::TempDir elsewhere;
    nb::test::SoundSeed seed = nb::test::sound_seed("Kept");
    seed.write_file = true;
    const std::int64_t id = lib.add_sound(seed);
    auto exported = nb::export_library(core);
    ASSERT_TRUE(exported) << exported.error();
    const std::string archive = exported->body["savedTo"].get<std::string>();
    const std::string tone = nb::test::mp3_tone_bytes(440, "0.5");
    nb::test::put(elsewhere.file("door.mp3"), tone);
    const std::string download = core.paths.downloads_dir + "/gate.mp3";
    nb::test::put(download, tone);
    const std::string one_sound = elsewhere.file("one-sound.zip");
    {
        nb::ZipWriter zip;
        ASSERT_TRUE(zip.open(one_sound));
        ASSERT_TRUE(zip.add_bytes("bell.mp3", tone, 0));
        ASSERT_TRUE(zip.close());
    }
    // The program answers alike however long it waits: a short wait keeps
    // the test short.
    {
        std::lock_guard<std::mutex> lock(core.db_mutex);
        core.db.set_busy_timeout(200);
    }
    const nb::Json rows = nb::test::library_rows(core);
    const std::vector<std::string> files = nb::test::files_under(core.paths.library_dir);
    auto other = nb::open_library_db(core.paths.db_path);
    ASSERT_TRUE(other) << other.error();
    ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));

    struct Change {
        const char* label;
        std::function<nb::ApiResponse()> make;
        int status;
        std::function<std::string(const nb::Json&)> told;
    };
    const auto error_of = [](const nb::Json& body) { return body.value("error", ""); };
    const Change changes[] = {
        {"a delete", [&] { return lib.request("DELETE", "/api/sounds/" + std::to_string(id)); }, 503, error_of},
        {"an import of a file",
         [&] { return lib.request("POST", "/api/import/paths", {}, nb::Json{{"paths", {elsewhere.file("door.mp3")}}}); },
         200, [](const nb::Json& body) { return body["results"][0].value("error", ""); }},
        {"adding a download to the library",
         [&] { return lib.request("POST", "/api/sounds/import-local", {}, nb::Json{{"filePath", download}}); }, 503,
         error_of},
        {"a merge of a one-sound archive",
         [&] { return nb::long_job_response(core, "library-import", "one-sound.zip", "merge", "", one_sound); }, 503,
         error_of},
        {"a replacement from the library's export",
         [&] { return nb::long_job_response(core, "library-import", "export.zip", "replace", "", archive); }, 503,
         error_of},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.label);
        const nb::ApiResponse reply = c.make();
        EXPECT_EQ(reply.status, c.status) << nb::json_dump(reply.body);
        EXPECT_EQ(c.told(reply.body), nb::kLibraryBusyText) << nb::json_dump(reply.body);
        EXPECT_EQ(nb::test::library_rows(core), rows);
        EXPECT_EQ(nb::test::files_under(core.paths.library_dir), files);
    }
    EXPECT_EQ(nb::test::read_file(download), tone) << "the download left its folder";
    ASSERT_TRUE(other->exec("ROLLBACK"));
}

}  // namespace
