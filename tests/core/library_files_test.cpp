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
#include "core/media_analysis.h"
#include "core/transport.h"
#include "support/library_files.h"
#include "support/library_fixture.h"
#include "support/media_tools.h"
#include "support/test_support.h"

namespace nb {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

CoreHandle open_core(const std::string& root) {
    auto core = create_core_state(app_paths_for_root(root));
    if (!core) throw std::runtime_error(core.error());
    return std::move(core).value();
}

// Every row's path, by id.
std::map<std::int64_t, std::string> stored_paths(CoreState& core) {
    std::lock_guard<std::mutex> lock(core.db_mutex);
    auto rows = query_all_json_rows(core.db, "SELECT id, filepath FROM sounds ORDER BY id");
    if (!rows) throw std::runtime_error(rows.error());
    std::map<std::int64_t, std::string> out;
    for (const Json& row : *rows) out[row["id"].get<std::int64_t>()] = row["filepath"].get<std::string>();
    return out;
}

std::int64_t insert_row(CoreState& core, const std::string& filename, const std::string& path) {
    std::lock_guard<std::mutex> lock(core.db_mutex);
    auto stmt = core.db.prepare(
        "INSERT INTO sounds (name, filename, filepath, category, tags) VALUES (?, ?, ?, 'Foley', '[]')");
    if (!stmt) throw std::runtime_error(stmt.error());
    if (auto s = stmt->bind_all({filename, filename, path}); !s) throw std::runtime_error(s.error());
    if (auto s = stmt->run(); !s) throw std::runtime_error(s.error());
    return core.db.last_insert_rowid();
}

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(LibraryFiles, AMovedOrCopiedLibraryFolderPlaysItsOwnFiles) {
    for (const bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "copied" : "moved");
        TempDir top;
        const std::string old_root = top.file("Nimbrel");
        const std::string new_root = top.file("elsewhere/Nimbrel library");
        std::set<std::string> old_files;
        {
            CoreHandle core = open_core(old_root);
            TempDir src;
            for (const auto& [name, hz] : {std::pair{"Epic Boom Hit.mp3", 330}, {"Door Knock.wav", 550}}) {
                const std::string tone = src.file(std::to_string(hz) + fs::path(name).extension().string());
                test::make_tone(tone, 0.5, hz);
                auto id = add_file_to_library(*core, tone, name);
                ASSERT_TRUE(id) << id.error();
            }
            for (const auto& [id, path] : stored_paths(*core)) old_files.insert(path);
            ASSERT_EQ(old_files.size(), 2u);
        }
        fs::create_directories(fs::path(new_root).parent_path());
        if (copy) fs::copy(old_root, new_root, fs::copy_options::recursive);
        else fs::rename(old_root, new_root);

        CoreHandle core = open_core(new_root);
        const std::string library = core->paths.library_dir + "/";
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
            const MediaMeasures opened = measure_media(path);
            EXPECT_TRUE(opened.opened) << path;
            EXPECT_NEAR(opened.duration, 0.5, 0.1) << path;
        }
        // Done once: a second look finds nothing left to bring.
        EXPECT_EQ(settle_library_files(*core).rebased, 0);
        // The search still finds the sounds, and follows a later edit.
        auto found = [&](const std::string& word) {
            ApiResponse r = handle_api_request(core, "GET", "/api/sounds", {{"search", word}}, Json());
            return json_expanded(std::move(r.body))["total"];
        };
        EXPECT_EQ(found("boom"), 1);
        const std::int64_t knock = list.body["sounds"][0]["name"] == "door knock"
                                       ? list.body["sounds"][0]["id"].get<std::int64_t>()
                                       : list.body["sounds"][1]["id"].get<std::int64_t>();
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

// Which rows are brought over: only those whose file is at the same place
// below the current library folder, and never onto a file another row names.
TEST(LibraryFiles, ARowIsBroughtOverOnlyToItsFileAtTheSamePlace) {
    TempDir top;
    CoreHandle core = open_core(top.file("home"));
    const std::string library = core->paths.library_dir;
    const std::string old_library = top.file("old/sfx-library");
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
        {"nowhere", old_library + "/Foley/gone.wav", {}, old_library + "/Foley/gone.wav", true},
        {"only at the old place", old_library + "/Foley/kept.wav", {old_library + "/Foley/kept.wav"},
         old_library + "/Foley/kept.wav", false},
        {"leading out of the folder", "/nowhere/sfx-library/../escaped.wav", {top.file("home/escaped.wav")},
         "/nowhere/sfx-library/../escaped.wav", true},
        {"a folder at the same place", old_library + "/Foley/folder.wav", {library + "/Foley/folder.wav/x"},
         old_library + "/Foley/folder.wav", true},
        {"beside the folder, with a longer name", library + ".bak/Foley/bak.wav", {},
         library + ".bak/Foley/bak.wav", true},
        {"onto another row's file", old_library + "/Foley/shared.wav", {library + "/Foley/shared.wav"},
         old_library + "/Foley/shared.wav", true},
    };
    std::map<std::int64_t, const Case*> by_id;
    int n = 0;
    for (const Case& c : cases) {
        for (const std::string& file : c.files) test::put(file);
        by_id[insert_row(*core, "row-" + std::to_string(++n) + ".wav", c.stored)] = &c;
    }
    // The row that already names the shared file.
    const std::int64_t owner = insert_row(*core, "owner.wav", library + "/Foley/shared.wav");

    const LibraryFilesReport report = settle_library_files(*core);
    EXPECT_EQ(report.rebased, 2);
    EXPECT_EQ(report.missing, 5);
    // One of them is named, to show where the files were looked for.
    const std::string head = "5 sounds have no file: their files are gone (the first: ";
    const std::string tail =
        ") and the library folder " + library + " has none at the same places. They are listed but cannot be played.";
    ASSERT_TRUE(starts_with(report.notice, head)) << report.notice;
    ASSERT_GT(report.notice.size(), head.size() + tail.size()) << report.notice;
    EXPECT_EQ(report.notice.substr(report.notice.size() - tail.size()), tail);
    const std::string named = report.notice.substr(head.size(), report.notice.size() - head.size() - tail.size());
    EXPECT_TRUE(std::any_of(std::begin(cases), std::end(cases),
                            [&](const Case& c) { return c.missing && c.stored == named; }))
        << named;
    const auto after = stored_paths(*core);
    for (const auto& [id, c] : by_id) EXPECT_EQ(after.at(id), c->after) << c->name;
    EXPECT_EQ(after.at(owner), library + "/Foley/shared.wav");
}

TEST(LibraryFiles, OneMissingFileIsToldInTheSingular) {
    TempDir top;
    CoreHandle core = open_core(top.file("home"));
    const std::string gone = top.file("old/sfx-library/Foley/gone.wav");
    insert_row(*core, "gone.wav", gone);
    const LibraryFilesReport report = settle_library_files(*core);
    EXPECT_EQ(report.missing, 1);
    EXPECT_EQ(report.notice, "1 sound has no file: " + gone + " is gone and the library folder " +
                                 core->paths.library_dir + " has no file at the same place. It is listed but cannot "
                                                           "be played.");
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
        CoreHandle core = open_core(root);
        moved_away = insert_row(*core, "a.wav", old_library + "/Foley/a.wav");
        copied = insert_row(*core, "b.wav", old_library + "/Foley/b.wav");
    }
    test::put(paths.library_dir + "/Foley/a.wav");
    test::put(paths.library_dir + "/Foley/b.wav");
    test::put(old_library + "/Foley/b.wav");
    test::damage_index_page(paths.db_path, "idx_sounds_duration");

    CoreHandle core = open_core(root);
    const LibraryFilesReport report = settle_library_files(*core);
    EXPECT_EQ(report.rebased, 0);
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
            insert_row(*core, "door.wav", library + "/Foley/door.wav");
        }
        auto wakes = std::make_shared<std::atomic<int>>(0);
        on_library_files_report(*core, [wakes] { wakes->fetch_add(1); });
        EXPECT_FALSE(library_files_report(*core));
        auto ended = std::make_shared<std::atomic<int>>(0);
        start_library_files_check(core, [ended] { ended->fetch_add(1); });
        start_library_files_check(core, [ended] { ended->fetch_add(1); });
        ASSERT_TRUE(test::wait_for([&] { return ended->load() == 2; }, std::chrono::seconds(60)));
        auto report = library_files_report(*core);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->rebased, something ? 1 : 0);
        EXPECT_EQ(wakes->load(), something ? 1 : 0);
        EXPECT_EQ(stored_paths(*core).begin()->second, library + "/Foley/door.wav");
    }
}

}  // namespace
}  // namespace nb
