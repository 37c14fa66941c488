// A library folder moved or copied while the program was closed: its rows
// are brought to the files of the folder they are now in, and the sounds
// whose files are nowhere are counted for the user.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "core/core_state.h"
#include "core/file_import.h"
#include "core/library_files.h"
#include "core/sound_time/media_analysis.h"
#include "core/safety.h"
#include "core/transport.h"
#include "support/library_files.h"
#include "support/library_fixture.h"
#include "support/media_tools.h"
#include "support/test_support.h"

namespace nb {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Failures throw instead of using ASSERT macros, which gtest allows only in functions returning
// void; gtest reports the exception as a failed test. The paths come from the root alone, so
// opening the same root again reopens the same library.
CoreHandle open_core(const std::string& root) {
    auto core = create_core_state(app_paths_for_root(root));
    if (!core) throw std::runtime_error(core.error());
    return std::move(core).value();
}

// Every row's path, by id.
std::map<std::int64_t, std::string> stored_paths(CoreState& core) {
    // The lock is taken here and held until the return, so a caller must not already hold
    // db_mutex, which is not recursive. The map is a copy and stays as it was when the rows change
    // later.
    std::lock_guard<std::mutex> lock(core.db_mutex);
    auto rows = query_all_json_rows(core.db, "SELECT id, filepath FROM sounds ORDER BY id");
    if (!rows) throw std::runtime_error(rows.error());
    std::map<std::int64_t, std::string> out;
    for (const Json& row : *rows) out[row["id"].get<std::int64_t>()] = row["filepath"].get<std::string>();
    return out;
}

// Writes the row straight into the table, so the path can name a file that does not exist or lies
// outside the library. The filename also serves as the sound's name, the one the notices quote.
// The new id is read under the same lock as the insert, before another insert on this connection
// can replace it.
std::int64_t insert_row(CoreState& core, const std::string& filename, const std::string& path) {
    std::lock_guard<std::mutex> lock(core.db_mutex);
    auto stmt = core.db.prepare(
        "INSERT INTO sounds (name, filename, filepath, category, tags) VALUES (?, ?, ?, 'Foley', '[]')");
    if (!stmt) throw std::runtime_error(stmt.error());
    if (auto s = stmt->bind_all({filename, filename, path}); !s) throw std::runtime_error(s.error());
    if (auto s = stmt->run(); !s) throw std::runtime_error(s.error());
    return core.db.last_insert_rowid();
}

// rfind with position 0 can match only at the very start, so the rest of the text is not searched.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(LibraryFiles, AMovedOrCopiedLibraryFolderPlaysItsOwnFiles) {
    // The copied pass is the harder one: the old files still exist there, so a row left unchanged
    // would still play, but from the wrong folder.
    for (const bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "copied" : "moved");
        TempDir top;
        const std::string old_root = top.file("Nimbrel");
        const std::string new_root = top.file("elsewhere/Nimbrel library");
        std::set<std::string> old_files;
        {
            // The block drops the handle to this core before the folder is moved or copied, as
            // when the program is closed. old_files is declared outside it because the paths are
            // compared again at the end.
            CoreHandle core = open_core(old_root);
            TempDir src;
            // The first element is written as std::pair so that the type of the whole list can be
            // deduced; the braces of the second could not supply it. Each tone file is named by
            // its frequency, such as 330.mp3, while the library is given the name beside it.
            for (const auto& [name, hz] : {std::pair{"Epic Boom Hit.mp3", 330}, {"Door Knock.wav", 550}}) {
                const std::string tone = src.file(std::to_string(hz) + fs::path(name).extension().string());
                test::make_tone(tone, 0.5, hz);
                auto id = add_file_to_library(*core, tone, name);
                ASSERT_TRUE(id) << id.error();
            }
            for (const auto& [id, path] : stored_paths(*core)) old_files.insert(path);
            ASSERT_EQ(old_files.size(), 2u);
        }
        // Neither rename nor copy makes missing parent folders, so "elsewhere" has to exist first.
        fs::create_directories(fs::path(new_root).parent_path());
        if (copy) fs::copy(old_root, new_root, fs::copy_options::recursive);
        else fs::rename(old_root, new_root);

        CoreHandle core = open_core(new_root);
        const std::string library = core->paths.library_dir + "/";
        // Opening the core leaves the rows as they were: both are still there to be brought over
        // when this call runs, hence the count of 2.
        const LibraryFilesReport report = settle_library_files(*core);
        EXPECT_EQ(report.rebased, 2);
        EXPECT_EQ(report.missing, 0);
        EXPECT_EQ(report.notice, "");

        // What the window is given to play: the files in the folder it now
        // uses, which the decoder opens.
        ApiResponse list = handle_api_request(core, "GET", "/api/sounds", {}, Json());
        list.body = json_expanded(std::move(list.body));
        ASSERT_EQ(list.status, 200) << json_dump(list.body);
        ASSERT_EQ(list.body["sounds"].size(), 2u);
        for (const Json& sound : list.body["sounds"]) {
            const std::string path = sound["filepath"].get<std::string>();
            EXPECT_TRUE(starts_with(path, library)) << path;
            const MediaMeasures opened = measure_media(path).value();
            EXPECT_TRUE(opened.opened) << path;
            // The tone lasts 0.5 seconds and anything from 0.4 to 0.6 passes, since mp3 encoding
            // can pad the sound a little.
            EXPECT_NEAR(opened.duration, 0.5, 0.1) << path;
        }
        // Done once: a second look finds nothing left to bring.
        EXPECT_EQ(settle_library_files(*core).rebased, 0);
        // The search still finds the sounds, and follows a later edit.
        auto found = [&](const std::string& word) {
            // The lambda returns by value, so the total is copied out before the temporary body it
            // belongs to is destroyed.
            ApiResponse r = handle_api_request(core, "GET", "/api/sounds", {{"search", word}}, Json());
            return json_expanded(std::move(r.body))["total"];
        };
        EXPECT_EQ(found("boom"), 1);
        // The order of the list is not relied on. With exactly two sounds asserted above, the
        // knock is the second one if it is not the first.
        const std::int64_t knock = list.body["sounds"][0]["name"] == "door knock"
                                       ? list.body["sounds"][0]["id"].get<std::int64_t>()
                                       : list.body["sounds"][1]["id"].get<std::int64_t>();
        // Neither sound had "creak" in its name, so the single hit below can come only from this
        // edit reaching the search.
        const ApiResponse renamed = handle_api_request(core, "PATCH", "/api/sounds/" + std::to_string(knock), {},
                                                       Json{{"name", "Gate Creak"}});
        ASSERT_EQ(renamed.status, 200) << json_dump(renamed.body);
        EXPECT_EQ(found("creak"), 1);

        if (copy) {
            // The original keeps its own rows, and a sound deleted in the
            // copy takes the copy's file, not the original's.
            CoreHandle original = open_core(old_root);
            std::set<std::string> still;
            for (const auto& [id, path] : stored_paths(*original)) still.insert(path);
            EXPECT_EQ(still, old_files);
            const Json first = list.body["sounds"][0];
            const ApiResponse gone =
                handle_api_request(core, "DELETE", "/api/sounds/" + std::to_string(first["id"].get<std::int64_t>()),
                                   {}, Json());
            ASSERT_EQ(gone.status, 200) << json_dump(gone.body);
            EXPECT_FALSE(fs::exists(first["filepath"].get<std::string>()));
            for (const std::string& path : old_files) EXPECT_TRUE(fs::exists(path)) << path;
        }
    }
}

// A copy of the data folder that lacks one sound's file: the sound is told
// as missing, and nothing done in the copy reaches the original's file.
TEST(LibraryFiles, ACopyWithoutOneFileNeverTouchesTheOriginals) {
    TempDir top;
    const std::string old_root = top.file("Nimbrel");
    const std::string new_root = top.file("copy/Nimbrel");
    std::map<std::string, std::string> old_bytes;  // by path
    std::string lost_old;
    {
        CoreHandle core = open_core(old_root);
        TempDir src;
        std::int64_t power = 0;
        for (const auto& [name, hz] : {std::pair{"Power.wav", 330}, {"Bonus.wav", 550}}) {
            const std::string tone = src.file(std::to_string(hz) + ".wav");
            test::make_tone(tone, 0.5, hz);
            auto id = add_file_to_library(*core, tone, name);
            ASSERT_TRUE(id) << id.error();
            // The id is the only sure link from "Power.wav" to its file, because the library
            // decides the stored path. It is looked up again in the loop below.
            if (hz == 330) power = *id;
        }
        for (const auto& [id, path] : stored_paths(*core)) {
            // Contents are read before the copy is made, as the baseline for the comparison that
            // closes the test.
            old_bytes[path] = test::read_file(path);
            if (id == power) lost_old = path;
        }
        ASSERT_FALSE(lost_old.empty());
    }
    fs::create_directories(fs::path(new_root).parent_path());
    fs::copy(old_root, new_root, fs::copy_options::recursive);

    CoreHandle core = open_core(new_root);
    const std::string library = core->paths.library_dir + "/";
    // The place below the old library is carried over to the new one: a file at a/b.wav under the
    // old folder is expected at a/b.wav under the copy's.
    const std::string lost = library + fs::relative(lost_old, app_paths_for_root(old_root).library_dir).string();
    // remove returns false when there is nothing to delete, so this also proves that the path
    // worked out above is the right one. It must come before the look, which is meant to find the
    // file gone.
    ASSERT_TRUE(fs::remove(lost));
    // The lost sound counts in both numbers. Its row is brought over although no file is there, so
    // that it stops naming the original's file, and is then counted as missing.
    const LibraryFilesReport report = settle_library_files(*core);
    EXPECT_EQ(report.rebased, 2);
    EXPECT_EQ(report.missing, 1);
    std::int64_t lost_id = 0;
    for (const auto& [id, path] : stored_paths(*core)) {
        EXPECT_TRUE(starts_with(path, library)) << path;
        if (path == lost) lost_id = id;
    }
    // SQLite numbers these rows from 1, so 0 means that no row names the lost path.
    ASSERT_NE(lost_id, 0);
    ApiResponse sound = handle_api_request(core, "GET", "/api/sounds/" + std::to_string(lost_id), {}, Json());
    sound.body = json_expanded(std::move(sound.body));
    ASSERT_EQ(sound.status, 200) << json_dump(sound.body);
    EXPECT_EQ(report.notice, "1 sound has no file: " + sound.body["name"].get<std::string>() +
                                 ". It is listed but cannot be played.");

    const std::string why = "The sound's file is missing: " + path_basename(lost);
    // The range from 0.1 to 0.3 lies within the 0.5 second tone, so the refusal is about the file
    // and not about the times.
    const ApiResponse trimmed = handle_api_request(core, "POST", "/api/sounds/trim", {},
                                                   Json{{"id", lost_id}, {"startTime", 0.1}, {"endTime", 0.3}});
    EXPECT_EQ(trimmed.status, 404);
    EXPECT_EQ(json_dump(json_expanded(trimmed.body)), Json({{"error", why}}).dump());
    // Normalize takes a list of ids, so a missing file does not fail the request as it does for
    // trim: the answer is 200 with the sound listed under "failed".
    ApiResponse levelled = handle_api_request(core, "POST", "/api/sounds/normalize", {},
                                              Json{{"ids", Json::array({lost_id})}});
    levelled.body = json_expanded(std::move(levelled.body));
    ASSERT_EQ(levelled.status, 200) << json_dump(levelled.body);
    EXPECT_EQ(levelled.body["normalized"], 0);
    ASSERT_EQ(levelled.body["failed"].size(), 1u) << json_dump(levelled.body);
    // Its entry carries the file's name beside the reason.
    EXPECT_EQ(levelled.body["failed"][0]["error"], "The sound's file is missing");
    const ApiResponse gone =
        handle_api_request(core, "DELETE", "/api/sounds/" + std::to_string(lost_id), {}, Json());
    EXPECT_EQ(gone.status, 200) << json_dump(gone.body);

    // By now trim, normalize and delete have each been asked to act on the lost sound, and both
    // originals must still hold the bytes they had before the copy.
    for (const auto& [path, bytes] : old_bytes) EXPECT_EQ(test::read_file(path), bytes) << path;
}

// Which rows are brought over: every row below an earlier library folder,
// to the same place below the current one, its file there or not, but
// never onto a file another row names.
TEST(LibraryFiles, ARowIsBroughtToTheSamePlaceInTheCurrentFolder) {
    TempDir top;
    CoreHandle core = open_core(top.file("home"));
    const std::string library = core->paths.library_dir;
    const std::string old_library = top.file("old/sfx-library");
    // Each case is one row. "missing" tells whether the row's final path has no file, so a case
    // can be both brought over and missing.
    struct Case {
        const char* name;
        std::string stored;
        std::vector<std::string> files;  // made before the look
        std::string after;               // the row's path after it
        bool missing;
    } cases[] = {
        {"at the same place", old_library + "/Foley/door.wav", {library + "/Foley/door.wav"},
         library + "/Foley/door.wav", false},
        {"written with the other system's separators", "C:\\Users\\me\\Nimbrel\\sfx-library\\Impacts\\hit.wav",
         {library + "/Impacts/hit.wav"}, library + "/Impacts/hit.wav", false},
        {"nowhere", old_library + "/Foley/gone.wav", {}, library + "/Foley/gone.wav", true},
        {"only at the old place", old_library + "/Foley/kept.wav", {old_library + "/Foley/kept.wav"},
         library + "/Foley/kept.wav", true},
        {"leading out of the folder", "/nowhere/sfx-library/../escaped.wav", {top.file("home/escaped.wav")},
         "/nowhere/sfx-library/../escaped.wav", true},
        {"a folder at the same place", old_library + "/Foley/folder.wav", {library + "/Foley/folder.wav/x"},
         library + "/Foley/folder.wav", true},
        {"beside the folder, with a longer name", library + ".bak/Foley/bak.wav", {},
         library + ".bak/Foley/bak.wav", true},
        {"onto another row's file", old_library + "/Foley/shared.wav", {library + "/Foley/shared.wav"},
         old_library + "/Foley/shared.wav", true},
    };
    // Both maps point into the cases array, which outlives them. One finds a case by row id to
    // check its path, the other by the name quoted in the notice.
    std::map<std::int64_t, const Case*> by_id;
    std::map<std::string, const Case*> by_name;
    int n = 0;
    for (const Case& c : cases) {
        // Putting "folder.wav/x" makes folder.wav a directory, which must not pass for the sound's
        // file.
        for (const std::string& file : c.files) test::put(file);
        const std::string name = "row-" + std::to_string(++n) + ".wav";
        by_id[insert_row(*core, name, c.stored)] = &c;
        by_name[name] = &c;
    }
    // The row that already names the shared file.
    const std::int64_t owner = insert_row(*core, "owner.wav", library + "/Foley/shared.wav");

    // Five rows move: the same place, the other separators, nowhere, only at the old place, and
    // the folder. Six lack a file: the last three of those, plus the row leading out, the one
    // beside the folder and the one kept off the shared file. The owner counts in neither.
    const LibraryFilesReport report = settle_library_files(*core);
    EXPECT_EQ(report.rebased, 5);
    EXPECT_EQ(report.missing, 6);
    // One of them is named, by the name the user knows it by.
    const std::string head = "6 sounds have no file: ";
    const std::string tail = " and 5 more. They are listed but cannot be played.";
    ASSERT_TRUE(starts_with(report.notice, head)) << report.notice;
    // The sizes are unsigned, so without this check the subtractions below could wrap round. Being
    // strictly greater also means that the name between head and tail is not empty.
    ASSERT_GT(report.notice.size(), head.size() + tail.size()) << report.notice;
    EXPECT_EQ(report.notice.substr(report.notice.size() - tail.size()), tail);
    const std::string named = report.notice.substr(head.size(), report.notice.size() - head.size() - tail.size());
    ASSERT_TRUE(by_name.count(named)) << named;
    // Which of the six is named is left open; it only has to be one that is really missing.
    EXPECT_TRUE(by_name.at(named)->missing) << named;
    const auto after = stored_paths(*core);
    for (const auto& [id, c] : by_id) EXPECT_EQ(after.at(id), c->after) << c->name;
    EXPECT_EQ(after.at(owner), library + "/Foley/shared.wav");
    EXPECT_TRUE(fs::exists(old_library + "/Foley/kept.wav"));
}

// Checks the wording alone, without a core. The names may be fewer than the count. Two sounds with
// two names are both named; otherwise only the first is, and the rest are counted, so 4 with two
// names gives "Bonus and 3 more".
TEST(LibraryFiles, TheNoticeNamesTheSoundsWithoutAFile) {
    struct Case {
        std::int64_t count;
        std::vector<std::string> names;
        std::string notice;
    } cases[] = {
        {1, {"Power"}, "1 sound has no file: Power. It is listed but cannot be played."},
        {2, {"Bonus", "Power"}, "2 sounds have no file: Bonus and Power. They are listed but cannot be played."},
        {4, {"Bonus", "Power"}, "4 sounds have no file: Bonus and 3 more. They are listed but cannot be played."},
        {3, {"Bonus"}, "3 sounds have no file: Bonus and 2 more. They are listed but cannot be played."},
    };
    for (const Case& c : cases) EXPECT_EQ(missing_files_notice(c.count, c.names), c.notice);
}

TEST(LibraryFiles, OneMissingFileIsToldInTheSingular) {
    TempDir top;
    CoreHandle core = open_core(top.file("home"));
    const std::string gone = top.file("old/sfx-library/Foley/gone.wav");
    insert_row(*core, "Power", gone);
    const LibraryFilesReport report = settle_library_files(*core);
    EXPECT_EQ(report.missing, 1);
    EXPECT_EQ(report.notice, "1 sound has no file: Power. It is listed but cannot be played.");
    EXPECT_EQ(stored_paths(*core).begin()->second, core->paths.library_dir + "/Foley/gone.wav");
}

// A library that must not be written keeps its rows; the sounds whose old
// files are gone are told as missing, those still at the old place are not.
TEST(LibraryFiles, ADamagedLibraryIsNotWritten) {
    TempDir top;
    const std::string root = top.file("home");
    const std::string old_library = top.file("old/sfx-library");
    const AppPaths paths = app_paths_for_root(root);
    std::int64_t moved_away = 0, copied = 0;
    {
        // The rows go in and the handle is dropped before the database file is damaged on disk.
        CoreHandle core = open_core(root);
        moved_away = insert_row(*core, "a.wav", old_library + "/Foley/a.wav");
        copied = insert_row(*core, "b.wav", old_library + "/Foley/b.wav");
    }
    // Both files exist at the new place, so in a healthy library both rows would be brought over.
    // That makes the expected count of 0 the effect of the damage.
    test::put(paths.library_dir + "/Foley/a.wav");
    test::put(paths.library_dir + "/Foley/b.wav");
    test::put(old_library + "/Foley/b.wav");
    test::damage_index_page(paths.db_path, "idx_sounds_duration");

    CoreHandle core = open_core(root);
    const LibraryFilesReport report = settle_library_files(*core);
    EXPECT_EQ(report.rebased, 0);
    // Since the rows keep their old paths, those paths decide: a.wav is gone from there and
    // counts, even though a file waits in the current folder, while b.wav is still there and does
    // not.
    EXPECT_EQ(report.missing, 1);
    const auto after = stored_paths(*core);
    EXPECT_EQ(after.at(moved_away), old_library + "/Foley/a.wav");
    EXPECT_EQ(after.at(copied), old_library + "/Foley/b.wav");
}

// The look on its own thread reports once, wakes the listener only when it
// has something to say, and runs once per core.
TEST(LibraryFiles, TheLookInTheBackgroundReportsOnce) {
    for (const bool something : {false, true}) {
        SCOPED_TRACE(something ? "a row to bring" : "nothing outside the folder");
        TempDir top;
        CoreHandle core = open_core(top.file("home"));
        const std::string library = core->paths.library_dir;
        if (something) {
            test::put(library + "/Foley/door.wav");
            insert_row(*core, "door.wav", top.file("old/sfx-library/Foley/door.wav"));
        } else {
            // No file is made for this row, and still no wake is expected: a row already inside
            // the current folder gives the look nothing to tell.
            insert_row(*core, "door.wav", library + "/Foley/door.wav");
        }
        // The counters are shared with the callbacks, which hold their own reference and so can
        // run on another thread without depending on this loop's locals.
        auto wakes = std::make_shared<std::atomic<int>>(0);
        // The listener is registered before the look starts, so a quick look cannot finish
        // unheard. Until then there is no report to read.
        on_library_files_report(*core, [wakes] { wakes->fetch_add(1); });
        EXPECT_FALSE(library_files_report(*core));
        auto ended = std::make_shared<std::atomic<int>>(0);
        start_library_files_check(core, [ended] { ended->fetch_add(1); });
        // The second start must not look again, yet its callback is still called, which is why the
        // wait is for 2.
        start_library_files_check(core, [ended] { ended->fetch_add(1); });
        ASSERT_TRUE(test::wait_for([&] { return ended->load() == 2; }, std::chrono::seconds(60)));
        auto report = library_files_report(*core);
        ASSERT_TRUE(report);
        // A second look would find the row already in place and bring 0, so a report of 1 belongs
        // to the first look.
        EXPECT_EQ(report->rebased, something ? 1 : 0);
        EXPECT_EQ(wakes->load(), something ? 1 : 0);
        EXPECT_EQ(stored_paths(*core).begin()->second, library + "/Foley/door.wav");
    }
}

}  // namespace
}  // namespace nb
