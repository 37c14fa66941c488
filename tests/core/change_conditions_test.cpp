// A change that meets a full disk, or a folder this user may not change, is
// answered from that condition, with its status and in the one text for it,
// at whichever step of whichever change meets it, and leaves the library as
// it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "base/fd.h"
#include "base/json_util.h"
#include "core/archive/export.h"
#include "core/archive/import_job.h"
#include "core/archive/merge.h"
#include "core/core_state.h"
#include "core/library_health.h"
#include "core/paths.h"
#include "core/rewrite/rewrite_file.h"
#include "core/sound_time/media_analysis.h"
#include "core/transport.h"
#include "support/media_tools.h"
#include "support/other_user.h"
#include "support/small_file_system.h"
#include "support/test_support.h"

// Named, not anonymous: the suites are compiled several to a unit.
namespace nb::change_conditions_test {

namespace fs = std::filesystem;
using test::TempDir;

constexpr const char* kLeftAsItWas = "; the sound was left as it was";

// A second of a quiet tone, so that a levelling changes it.
std::string quiet_tone(const TempDir& dir) {
    const std::string path = dir.file("quiet.wav");
    test::make_media({"-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=44100", "-af",
                      "volume=-30dB", "-ac", "1", path});
    return test::read_file(path);
}

// The row of the sound whose file is `path`, listed as the file is.
std::int64_t add_row(CoreState& core, const std::string& path) {
    std::lock_guard<std::mutex> lock(core.db_mutex);
    auto insert = core.db.prepare(
        "INSERT INTO sounds (name, filename, filepath, category, tags, duration, file_size) "
        "VALUES ('Door', ?, ?, 'Foley', '[]', ?, ?)");
    EXPECT_TRUE(insert) << insert.error();
    if (!insert) return 0;
    EXPECT_TRUE(insert->bind_all({fs::path(path).filename().string(), path, sound_length(path)->value_or(0),
                                  static_cast<std::int64_t>(fs::file_size(path))}));
    EXPECT_TRUE(insert->run());
    return core.db.last_insert_rowid();
}

Json rows_of(const CoreHandle& core) {
    return handle_api_request(core, "GET", "/api/sounds", {}, Json()).body;
}

// How the disk is filled.
enum class Fill {
    Room,              // all but a few blocks: a file may be made, not much written into it
    Blocks,            // every block: a file may be made, nothing written into it
    ArchivesLibrary,   // room for a copy of the archive's library, and no more
    Names,             // every name it may hold: no file may be made, nor a folder
    NamesOnceWritten,  // the same, once a rewrite's new file is written
    BlocksOnceChecked, // every block, once a replacement has unpacked and checked the archive
    BlocksOncePlaced,  // every block, once a replacement has placed the archive's files
    NamesOncePlaced,   // every name, once a replacement has placed the archive's files
};

// Every name the file system may still hold given to an empty file.
void fill_names(const std::string& folder) {
    for (int i = 0;; ++i) {
        Fd fd(::open((folder + "/name-" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!fd.valid()) {
            if (errno != ENOSPC) ::_exit(5);
            return;
        }
    }
}

// Every block but `left` bytes given to one file.
void fill_room(const std::string& folder, off_t left) {
    Fd fd(::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    const std::string block(4096, 'x');
    while (::write(fd.get(), block.data(), block.size()) > 0) {
    }
    if (::ftruncate(fd.get(), ::lseek(fd.get(), 0, SEEK_CUR) - left) != 0) ::_exit(4);
}

std::string g_names_folder;

void fill_names_once_written(const char* stage) {
    if (std::strcmp(stage, "rewrite-written") == 0) fill_names(g_names_folder);
}

// A replacement's disk, filled at one of its stages.
std::string g_replace_folder;
Fill g_replace_fill = Fill::BlocksOncePlaced;

void fill_at_replace_stage(const char* stage) {
    const char* at = g_replace_fill == Fill::BlocksOnceChecked ? "checked" : "placed";
    if (std::strcmp(stage, at) != 0) return;
    if (g_replace_fill == Fill::NamesOncePlaced) fill_names(g_replace_folder);
    else fill_room(g_replace_folder, 0);
}

// Sounds enough that what a replacement's removal of their rows keeps to
// undo it outgrows memory, and SQLite writes it to a temporary file.
void add_many_rows(CoreState& core) {
    std::lock_guard<std::mutex> lock(core.db_mutex);
    auto insert = core.db.prepare(
        "INSERT INTO sounds (name, filename, filepath, category, tags, duration, file_size, waveform_data) "
        "VALUES ('Rain', ?, ?, 'Ambience', '[]', 1.0, 100, ?)");
    if (!insert) ::_exit(6);
    const std::string waveform(4000, '7');
    for (int i = 0; i < 100; ++i) {
        const std::string name = "rain " + std::to_string(i) + ".wav";
        if (!insert->bind_all({name, core.paths.library_dir + "/" + name, waveform}) || !insert->run()) ::_exit(6);
        insert->reset();
    }
}

// An export of a library holding `tone` as its one sound; the archive's path.
std::string exported_tone(const TempDir& home, const std::string& tone) {
    AppPaths paths = app_paths_for_root(home.file("Exporting"));
    paths.user_downloads_dir = home.file("Exports");
    auto core = create_core_state(paths);
    EXPECT_TRUE(core) << core.error();
    if (!core) return "";
    const std::string path = paths.library_dir + "/door knock.wav";
    test::write_file(path, tone);
    add_row(**core, path);
    const ApiResponse reply = handle_api_request(*core, "POST", "/api/library/export", {}, Json());
    EXPECT_EQ(reply.status, 200) << json_dump(reply.body);
    return reply.body.value("savedTo", "");
}

TEST(ChangeConditions, EveryStepThatMeetsAFullDiskAnswers503WithTheFullDiskText) {
    enum class Route { Trim, Level, Import, Delete, Export, Replace };
    // The folder on the disk that is full.
    enum class Full { LibraryFolder, DataFolder, Exports, TemporaryFolder };
    struct Step {
        const char* what;
        Route route;
        Fill fill;
        Full full = Full::LibraryFolder;
    };
    const Step steps[] = {
        {"a trim's work file", Route::Trim, Fill::Names},
        {"a trim's new audio", Route::Trim, Fill::Room},
        {"a trim keeping the sound's old file", Route::Trim, Fill::NamesOnceWritten},
        {"a levelling's work file", Route::Level, Fill::Names},
        {"a levelling keeping the sound's old file", Route::Level, Fill::NamesOnceWritten},
        {"a file import's copy", Route::Import, Fill::Room},
        {"a delete setting the sound's file aside", Route::Delete, Fill::Names},
        {"an export's snapshot of the library", Route::Export, Fill::Room, Full::TemporaryFolder},
        {"an export's work folder", Route::Export, Fill::Names, Full::TemporaryFolder},
        {"an export's archive", Route::Export, Fill::Blocks, Full::Exports},
        {"an export's archive file", Route::Export, Fill::Names, Full::Exports},
        {"a replacement's work folder for the archive", Route::Replace, Fill::Names, Full::TemporaryFolder},
        {"a replacement's copy of the archive's library", Route::Replace, Fill::Room, Full::DataFolder},
        {"a replacement's lock file", Route::Replace, Fill::Names, Full::DataFolder},
        {"a replacement's new library", Route::Replace, Fill::ArchivesLibrary, Full::DataFolder},
        {"a replacement's copy of a sound", Route::Replace, Fill::Room},
        // SQLite tells shared memory that cannot grow as an I/O error.
        {"a replacement's shared memory for the new rows", Route::Replace, Fill::BlocksOncePlaced, Full::DataFolder},
        {"a replacement's log for the new rows", Route::Replace, Fill::NamesOncePlaced, Full::DataFolder},
        {"a replacement's removal of the old rows, kept to undo it", Route::Replace, Fill::BlocksOnceChecked,
         Full::TemporaryFolder},
    };
    TempDir media;
    const std::string tone = quiet_tone(media);
    const std::string archive = exported_tone(media, tone);
    ASSERT_FALSE(archive.empty());
    off_t archives_library = 0;
    auto listing = list_zip(ZipSource{archive, {}}, 100);
    ASSERT_TRUE(listing) << listing.error();
    for (const ZipEntryInfo& entry : listing->entries) {
        if (entry.name.ends_with("/data/nimbrel.db")) archives_library = static_cast<off_t>(entry.size);
    }
    ASSERT_GT(archives_library, 0);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        TempDir home;
        AppPaths paths = app_paths_for_root(home.path());
        paths.user_downloads_dir = home.file("Exports");
        const std::string temporary = home.file("tmp");
        const std::string path = paths.library_dir + "/door.wav";
        const std::string download = paths.downloads_dir + "/door knock.wav";
        {
            auto core = create_core_state(paths);
            ASSERT_TRUE(core) << core.error();
        }
        fs::create_directories(paths.downloads_dir);
        fs::create_directories(paths.user_downloads_dir);
        fs::create_directories(temporary);
        test::write_file(download, tone);
        std::string full_folder = paths.library_dir;
        if (step.full == Full::DataFolder) full_folder = paths.data_dir;
        if (step.full == Full::Exports) full_folder = paths.user_downloads_dir;
        if (step.full == Full::TemporaryFolder) full_folder = temporary;

        const bool names =
            step.fill == Fill::Names || step.fill == Fill::NamesOnceWritten || step.fill == Fill::NamesOncePlaced;
        const auto run = test::run_on_file_system_with(
            full_folder, names ? "size=1m,nr_inodes=16" : "size=1m", [&](const auto& say) {
                ::setenv("TMPDIR", temporary.c_str(), 1);
                // SQLite reads TMPDIR once, as a process starts; this one
                // began as a copy of the test's.
                sqlite3_temp_directory = sqlite3_mprintf("%s", temporary.c_str());
                auto core = create_core_state(paths);
                if (!core) ::_exit(2);
                test::write_file(path, tone);
                const std::int64_t id = add_row(**core, path);
                if (step.fill == Fill::BlocksOnceChecked) add_many_rows(**core);
                const Json before = rows_of(*core);
                // Room for a work file, and the start of what is written into it.
                if (step.fill == Fill::Room) fill_room(full_folder, 16384);
                if (step.fill == Fill::Blocks) fill_room(full_folder, 0);
                if (step.fill == Fill::ArchivesLibrary) fill_room(full_folder, (archives_library / 4096 + 1) * 4096);
                if (step.fill == Fill::Names) fill_names(full_folder);
                if (step.fill == Fill::NamesOnceWritten) {
                    g_names_folder = paths.library_dir;
                    set_rewrite_stage_hook(fill_names_once_written);
                }
                if (step.fill == Fill::BlocksOnceChecked || step.fill == Fill::BlocksOncePlaced ||
                    step.fill == Fill::NamesOncePlaced) {
                    g_replace_folder = full_folder;
                    g_replace_fill = step.fill;
                    set_replace_stage_hook(fill_at_replace_stage);
                }
                ApiResponse reply;
                switch (step.route) {
                    case Route::Trim:
                        reply = handle_api_request(*core, "POST", "/api/sounds/trim", {},
                                                   Json{{"id", id}, {"startTime", 0.1}, {"endTime", 0.9}});
                        break;
                    case Route::Level:
                        reply = handle_api_request(*core, "POST", "/api/sounds/normalize", {}, Json{{"ids", {id}}});
                        break;
                    case Route::Import:
                        reply = handle_api_request(*core, "POST", "/api/sounds/import-local", {},
                                                   Json{{"filePath", download}});
                        break;
                    case Route::Delete:
                        reply = handle_api_request(*core, "DELETE", "/api/sounds/" + std::to_string(id), {}, Json());
                        break;
                    case Route::Export:
                        reply = handle_api_request(*core, "POST", "/api/library/export", {}, Json());
                        break;
                    case Route::Replace:
                        reply = long_job_response(**core, "library-import", "backup.zip", "replace", {}, archive);
                        break;
                }
                set_rewrite_stage_hook(nullptr);
                set_replace_stage_hook(nullptr);
                const bool kept = test::read_file(path) == tone && rows_of(*core) == before;
                say(json_dump(Json{{"id", id}, {"status", reply.status}, {"body", reply.body}, {"kept", kept}}));
            });
        if (!run.mounted) GTEST_SKIP() << "a small file system cannot be mounted here: " << run.said;
        ASSERT_TRUE(run.ended) << run.said;
        auto said = json_parse(run.said);
        ASSERT_TRUE(said) << run.said;

        const std::string full = disk_full_text(full_folder);
        Json expected = Json{{"error", full}};
        int status = 503;
        if (step.route == Route::Trim) expected = Json{{"error", full + kLeftAsItWas}};
        if (step.route == Route::Level) {
            status = 200;
            expected = Json{{"success", false},
                            {"normalized", 0},
                            {"failed", Json::array({Json{{"id", (*said)["id"]},
                                                         {"name", "door.wav"},
                                                         {"error", full + kLeftAsItWas}}})}};
        }
        EXPECT_EQ((*said)["status"], status) << run.said;
        EXPECT_EQ((*said)["body"], expected) << run.said;
        EXPECT_EQ((*said)["kept"], true) << run.said;
        EXPECT_TRUE(test::read_file(download) == tone) << "the download went";
        EXPECT_TRUE(fs::is_empty(paths.user_downloads_dir)) << "an archive was left";
    }
}

// The sound's folder belongs to another user than the one the program runs
// as, who may read it but not change it: a trim is refused in words, as a
// delete is, and so is the levelling of that sound; its file stays as it was.
TEST(ChangeConditions, ARewriteInAFolderThisUserMayNotChangeIsRefusedInWords) {
    TempDir media;
    const std::string tone = quiet_tone(media);
    TempDir home;
    const AppPaths paths = app_paths_for_root(home.path());
    const std::string folder = paths.library_dir + "/Foley";
    const std::string file = folder + "/door.wav";
    std::int64_t id = 0;
    {
        auto core = create_core_state(paths);
        ASSERT_TRUE(core) << core.error();
        fs::create_directories(folder);
        test::write_file(file, tone);
        id = add_row(**core, file);
    }
    if (!test::tests_run_as_root()) {
        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    }
    const std::string said = test::run_as_other_user(home.path(), {folder, file}, [&] {
        auto core = create_core_state(paths);
        if (!core) return "no core: " + core.error();
        const ApiResponse trimmed = handle_api_request(*core, "POST", "/api/sounds/trim", {},
                                                       Json{{"id", id}, {"startTime", 0.1}, {"endTime", 0.9}});
        const ApiResponse levelled =
            handle_api_request(*core, "POST", "/api/sounds/normalize", {}, Json{{"ids", {id}}});
        return json_dump(Json{{"trim", {trimmed.status, trimmed.body}}, {"level", {levelled.status, levelled.body}}});
    });
    if (!test::tests_run_as_root()) ::chmod(folder.c_str(), 0755);

    const std::string words = "This user may not change the folder " + folder + ", so nothing was changed" +
                              kLeftAsItWas;
    const Json expected = {
        {"trim", {403, {{"error", words}}}},
        {"level",
         {200,
          {{"success", false},
           {"normalized", 0},
           {"failed", Json::array({Json{{"id", id}, {"name", "door.wav"}, {"error", words}}})}}}}};
    EXPECT_EQ(json_parse(said).value_or(Json(said)), expected) << said;
    EXPECT_TRUE(test::read_file(file) == tone) << "the file was changed";
}

}  // namespace nb::change_conditions_test
