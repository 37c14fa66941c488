// What a user reads when a change could not be made for something that
// happened around it: the sentence says what happened and what to do, with
// no raw system text in it.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/work_lock.h"
#include "core/archive/merge.h"
#include "core/core_state.h"
#include "core/library.h"
#include "core/paths.h"
#include "core/settings_store.h"
#include "support/library_files.h"
#include "support/other_user.h"
#include "support/test_support.h"

namespace nb {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// An archive's library with the one sound "a", and its file under `dir`/sounds.
std::string make_archive(const std::string& dir) {
    const std::string db_path = dir + "/source/nimbrel.db";
    {
        // The inner block closes the database before its path is handed to the code that will read
        // it.
        auto db = open_library_db(db_path);
        EXPECT_TRUE(db) << db.error();
        // A failed EXPECT does not end the function, so this return keeps the code below from
        // using a database that did not open.
        if (!db) return db_path;
        // The stored path points to a folder outside the archive, while the file itself lies under
        // the archive's sounds folder, which callers pass separately.
        auto insert = db->prepare("INSERT INTO sounds (name, filename, filepath, category) VALUES (?, ?, ?, 'Foley')");
        EXPECT_TRUE(insert && insert->bind_all({"a", "a.mp3", "/elsewhere/sfx-library/Foley/a.mp3"}) &&
                    insert->run());
    }
    test::put(dir + "/sounds/Foley/a.mp3", "the sound a");
    return db_path;
}

// An import that puts a file, once the replacement has placed its new rows,
// at the name the replacement is to copy the archive's file to.
std::string g_import_at;
void import_at_the_name(const char* stage) {
    // The hook acts at the "checked" stage alone, and just while a target name is set.
    if (std::string_view(stage) != "checked" || g_import_at.empty()) return;
    // The exchange empties the name as it is used, so the file is put there once even if the stage
    // is reported again.
    test::put(std::exchange(g_import_at, std::string()), "imported meanwhile");
}

// A folder removed as the settings are written into it: when the save's new
// file is locked, the folder goes with it, `g_removals` times.
std::string g_settings_folder;
// One removal lets a repeated attempt succeed; two make the repeat fail as well.
int g_removals = 0;
// Takes the place of the flock call. It finds the name of the file behind `fd` through
// /proc/self/fd and acts just on work files, so locks on other files go straight through. The
// descriptor stays open after the folder is gone, so the real flock can still be made on it.
int remove_the_folder_at_the_new_file(int fd, int operation) {
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink adds no terminating zero, so the name is built from the returned length; a failure
    // gives an empty name.
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    const std::string name = n > 0 ? fs::path(std::string(target, static_cast<std::size_t>(n))).filename().string()
                                   : std::string();
    if (g_removals > 0 && is_work_file_name(name)) {
        --g_removals;
        std::error_code ec;
        // The error code form keeps a failed removal from throwing into the code that asked for
        // the lock.
        fs::remove_all(g_settings_folder, ec);
    }
    return ::flock(fd, operation);
}

TEST(RefusalTexts, EachSaysWhatHappenedAndWhatToDoWithoutTheSystemsRawText) {
    struct Case {
        const char* what;
        // Gives what the user was told, with the paths of its scene.
        std::function<std::string(const AppPaths&)> run;
        // A function rather than a fixed text, because some sentences name a folder that is not
        // known until the case has its temporary folder.
        std::function<std::string(const AppPaths&)> said;
    };
    const Case cases[] = {
        {"a replacement that meets an import under one of its names, then tried again",
         [](const AppPaths& paths) {
             auto core = create_core_state(paths);
             if (!core) return "failed " + core.error();
             const std::string archive = make_archive(paths.root + "/archive");
             g_import_at = paths.library_dir + "/Foley/a.mp3";
             // The hook holds for the whole process, so it is cleared right after the first
             // attempt and the second one runs undisturbed.
             set_replace_stage_hook(import_at_the_name);
             auto first = replace_library_db(**core, archive, paths.root + "/archive/sounds");
             set_replace_stage_hook(nullptr);
             std::string said = first ? "replaced" : first.error();
             // The imported file must keep its own contents: a refused replacement may not
             // overwrite it.
             said += "\nkept: " + test::read_file(paths.library_dir + "/Foley/a.mp3");
             // The same call must work once nothing interferes, and gives 1 for the archive's one
             // sound.
             auto again = replace_library_db(**core, archive, paths.root + "/archive/sounds");
             return said + "\nagain: " + (again ? std::to_string(*again) : again.error());
         },
         [](const AppPaths&) {
             return std::string(kReplaceNameTakenText) + "\nkept: imported meanwhile\nagain: 1";
         }},
        {"a settings save whose folder is removed as it writes",
         [](const AppPaths& paths) {
             g_settings_folder = paths.root;
             g_removals = 1;
             set_lock_call(remove_the_folder_at_the_new_file);
             // The first attempt loses its folder as the new file is locked. The counter is then
             // 0, so the next attempt keeps its folder and the save succeeds.
             auto saved = patch_settings(paths, Json{{"volume", 0.5}});
             set_lock_call(nullptr);
             // Read back from disk, so the case shows that the settings are in the file and not
             // merely that the call reported success.
             return saved ? "saved " + json_dump(read_settings(paths.settings_path)) : saved.error();
         },
         [](const AppPaths&) { return std::string(R"(saved {"volume":0.5})"); }},
        {"a settings save whose folder is removed as it writes, and again as it tries once more",
         [](const AppPaths& paths) {
             g_settings_folder = paths.root;
             // The second removal hits the repeated attempt too, so the save gives up and has to
             // name the folder.
             g_removals = 2;
             set_lock_call(remove_the_folder_at_the_new_file);
             auto saved = patch_settings(paths, Json{{"volume", 0.5}});
             set_lock_call(nullptr);
             return saved ? "saved " + json_dump(read_settings(paths.settings_path)) : saved.error();
         },
         [](const AppPaths& paths) {
             return "The folder " + paths.root +
                    " was removed or moved away while the settings were being saved, so they were not saved. Save "
                    "them again once the folder stays in place.";
         }},
        {"a start on a library whose folder this user may not write",
         [](const AppPaths& paths) {
             {
                 // The first start creates the library as the present user. The block ends that
                 // core before another user tries to open the same files.
                 auto core = create_core_state(paths);
                 if (!core) return "failed " + core.error();
             }
             return test::run_as_other_user(paths.root, {paths.data_dir, paths.db_path}, [&] {
                 auto core = create_core_state(paths);
                 return core ? std::string("started") : core.error();
             });
         },
         [](const AppPaths& paths) {
             return "Could not open the library database: " + paths.data_dir +
                    " cannot be written by this user: allow writing to it.";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a folder of its own, so what one leaves behind cannot change the next.
        TempDir dir;
        const AppPaths paths = app_paths_for_root(dir.file("nimbrel"));
        fs::create_directories(paths.root);
        // The full text is compared, so a raw system message added to a sentence would fail the
        // case.
        EXPECT_EQ(c.run(paths), c.said(paths));
    }
}

}  // namespace
}  // namespace nb
