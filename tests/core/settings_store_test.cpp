#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "base/work_lock.h"
#include "core/core_state.h"
#include "core/paths.h"
#include "core/settings_store.h"
#include "support/database_bytes.h"
#include "support/library_fixture.h"
#include "support/other_user.h"
#include "support/refused_locks.h"
#include "support/test_support.h"

namespace nb {
namespace {

using test::TempDir;
using test::TestLibrary;

TEST(SettingsStoreTest, UnreadableOrNonObjectFilesReadAsEmpty) {
    TempDir dir;
    const std::string path = dir.file("settings.json");
    EXPECT_EQ(read_settings(path), Json::object());  // missing
    for (const char* text : {"[1,2]", "abc", "", "5", "null", "{\"a\":1} x", "{\"a\":\"\xff\"}"}) {
        SCOPED_TRACE(text);
        test::write_file(path, text);
        EXPECT_EQ(read_settings(path), Json::object());
    }
    test::write_file(path, " \n{\"b\": [1, {\"c\": null}], \"a\": 2.5}\n ");
    EXPECT_EQ(json_dump(read_settings(path)), R"({"b":[1,{"c":null}],"a":2.5})");
}

// Nested as deep as a document from outside can be, iteratively: building it
// must not need the stack that reading it must not need.
std::string nested_text(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(SettingsStoreTest, AByteOrderMarkIsSkippedAndEverySettingKept) {
    TestLibrary lib;
    const std::string& path = lib.core()->paths.settings_path;
    test::write_file(path, "\xEF\xBB\xBF{\"theme\": \"dark\", \"volume\": 0.5}");
    EXPECT_EQ(json_dump(lib.request("GET", "/api/settings").body), R"({"theme":"dark","volume":0.5})");
    ApiResponse patched = lib.request("PATCH", "/api/settings", {}, Json{{"volume", 0.75}});
    EXPECT_EQ(json_dump(patched.body), R"({"theme":"dark","volume":0.75})");
    EXPECT_EQ(test::read_file(path), "{\n  \"theme\": \"dark\",\n  \"volume\": 0.75\n}");
}

TEST(SettingsStoreTest, AFileThatDoesNotParseIsKeptAsideOnceBeforeANewOneIsWritten) {
    struct Case {
        const char* name;
        std::string text;
        const char* first;  // "GET" or "PATCH": the request that meets the file
    };
    const Case cases[] = {
        {"cut short", "{\"theme\": \"dark\", \"vol", "GET"},
        {"not JSON", "theme = dark", "PATCH"},
        {"an array", "[\"dark\"]", "PATCH"},
        {"nested 100000 deep", nested_text(100000), "GET"},
        {"nested 100000 deep", "{\"a\":" + nested_text(100000) + "}", "PATCH"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " met by " + c.first);
        TestLibrary lib;
        const std::string& path = lib.core()->paths.settings_path;
        const std::string folder = std::filesystem::path(path).parent_path().string();
        test::write_file(path, c.text);

        if (std::string(c.first) == "GET") {
            ApiResponse got = lib.request("GET", "/api/settings");
            EXPECT_EQ(got.status, 200);
            ASSERT_TRUE(got.body.contains(kSettingsNoticeKey)) << json_dump(got.body);
            EXPECT_EQ(got.body.size(), 1u);
            const std::string notice = got.body[kSettingsNoticeKey];
            EXPECT_EQ(notice.rfind("Your settings could not be read, so the defaults are in use. "
                                   "The old file was kept as settings.unreadable-", 0), 0u) << notice;
            EXPECT_EQ(lib.request("GET", "/api/settings").body, Json::object());  // told once
        }
        ApiResponse patched = lib.request("PATCH", "/api/settings", {}, Json{{"theme", "light"}});
        EXPECT_EQ(patched.status, 200);
        EXPECT_EQ(json_dump(patched.body), R"({"theme":"light"})");

        std::vector<std::string> kept;
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            const std::string name = e.path().filename().string();
            if (name.rfind("settings.unreadable-", 0) == 0) kept.push_back(e.path().string());
        }
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(test::read_file(kept[0]), c.text);
        EXPECT_EQ(kept[0].substr(kept[0].size() - 5), ".json");
    }
}

TEST(SettingsStoreTest, PatchMergesShallowlyInPlaceAndWritesThePrettyForm) {
    TempDir dir;
    AppPaths paths = app_paths_for_root(dir.file("nested/root"));  // folder does not exist yet
    struct Step {
        const char* body;
        const char* file;  // expected file text, byte for byte
    };
    const std::vector<Step> steps = {
        {R"({"a": 1, "b": {"x": [1, 2]}})",
         "{\n  \"a\": 1,\n  \"b\": {\n    \"x\": [\n      1,\n      2\n    ]\n  }\n}"},
        {R"({"b": {"y": true}, "c": "h\u00e9\"\n"})",
         "{\n  \"a\": 1,\n  \"b\": {\n    \"y\": true\n  },\n  \"c\": \"h\u00e9\\\"\\n\"\n}"},
        {R"({"a": null, "d": 224.0, "e": [], "f": {}, "g": 0.1})",
         "{\n  \"a\": null,\n  \"b\": {\n    \"y\": true\n  },\n  \"c\": \"h\u00e9\\\"\\n\",\n  \"d\": 224.0,\n"
         "  \"e\": [],\n  \"f\": {},\n  \"g\": 0.1\n}"},
        {R"([1, 2])",
         "{\n  \"a\": null,\n  \"b\": {\n    \"y\": true\n  },\n  \"c\": \"h\u00e9\\\"\\n\",\n  \"d\": 224.0,\n"
         "  \"e\": [],\n  \"f\": {},\n  \"g\": 0.1\n}"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.body);
        auto merged = patch_settings(paths, Json::parse(s.body));
        ASSERT_TRUE(merged) << merged.error();
        EXPECT_EQ(test::read_file(paths.settings_path), s.file);
        EXPECT_EQ(*merged, read_settings(paths.settings_path));
        EXPECT_FALSE(std::filesystem::exists(paths.settings_path + ".tmp"));
    }
}

TEST(SettingsStoreTest, EmptyObjectIsStoredAsTwoCharacters) {
    TempDir dir;
    AppPaths paths = app_paths_for_root(dir.path());
    ASSERT_TRUE(patch_settings(paths, Json::object()));
    EXPECT_EQ(test::read_file(paths.settings_path), "{}");
}

TEST(SettingsStoreTest, AFailedWriteLeavesTheOldFileWhole) {
    TempDir dir;
    AppPaths paths = app_paths_for_root(dir.path());
    ASSERT_TRUE(patch_settings(paths, Json::parse(R"({"theme": "dark"})")));
    const std::string before = test::read_file(paths.settings_path);
    Result<Json> failed = Json();
    {
        // No file of this process may grow past a few bytes: the new file's
        // write fails (each save has a temporary name of its own, so none can
        // be blocked in advance).
        struct sigaction ignore {}, old_action {};
        ignore.sa_handler = SIG_IGN;
        ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
        rlimit old_limit {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
        rlimit tiny = old_limit;
        tiny.rlim_cur = 4;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
        failed = patch_settings(paths, Json::parse(R"({"theme": "light"})"));
        ::setrlimit(RLIMIT_FSIZE, &old_limit);
        ::sigaction(SIGXFSZ, &old_action, nullptr);
    }
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "File too large (os error 27)");
    EXPECT_EQ(test::read_file(paths.settings_path), before);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().extension(), entry.path() == paths.settings_path ? ".json" : ".lock") << entry.path();
    }
}

TEST(SettingsStoreTest, RoutesReadAndMergeThroughTheRouter) {
    test::TestLibrary lib;
    EXPECT_EQ(lib.request("GET", "/api/settings").body, Json::object());
    ApiResponse first = lib.request("PATCH", "/api/settings", {}, Json::parse(R"({"a": 1, "b": 2})"));
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(json_dump(first.body), R"({"a":1,"b":2})");
    ApiResponse second = lib.request("PATCH", "/api/settings", {}, Json::parse(R"({"b": 3, "c": 4})"));
    EXPECT_EQ(json_dump(second.body), R"({"a":1,"b":3,"c":4})");
    EXPECT_EQ(lib.request("GET", "/api/settings").body, second.body);

    // A settings path that is a folder cannot be replaced: 500 with the system's text.
    std::filesystem::remove(lib.core()->paths.settings_path);
    std::filesystem::create_directory(lib.core()->paths.settings_path);
    ApiResponse failed = lib.request("PATCH", "/api/settings", {}, Json::parse(R"({"a": 1})"));
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, Json({{"error", "Is a directory (os error 21)"}}));
    EXPECT_EQ(lib.request("GET", "/api/settings").body, Json::object());
}

TEST(SettingsStoreTest, ABodyNestedTooDeeplyIsRefusedAndTheFileKept) {
    test::TestLibrary lib;
    ASSERT_EQ(lib.request("PATCH", "/api/settings", {}, Json{{"theme", "dark"}}).status, 200);
    const std::string before = test::read_file(lib.core()->paths.settings_path);
    Json deep = 1;
    for (int i = 0; i < 100000; ++i) {
        Json outer = Json::array();
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    ApiResponse refused = lib.request("PATCH", "/api/settings", {}, Json{{"a", std::move(deep)}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(json_dump(refused.body), R"({"error":"Request body is nested too deeply"})");
    EXPECT_EQ(test::read_file(lib.core()->paths.settings_path), before);
}

// A link standing at a name a settings change writes, to the library or to
// a file elsewhere, is replaced by the new settings file: what it leads to
// keeps every byte, and the library goes on answering.
TEST(SettingsStoreTest, ALinkAtANameTheChangeWritesIsReplacedAndWhatItLeadsToKeptWhole) {
    struct Case {
        const char* name;
        const char* at;   // appended to the settings file's name
        bool to_library;  // else to a file outside the data folder
        bool hard;        // else a symbolic link
    };
    const Case cases[] = {
        {"a link to the library at the new file's name", ".tmp", true, false},
        {"a link to a file elsewhere there", ".tmp", false, false},
        {"a hard link to the library there", ".tmp", true, true},
        {"the settings file itself a link to a file elsewhere", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestLibrary lib;
        const AppPaths& paths = lib.core()->paths;
        const std::string outside = lib.root() + "/elsewhere.json";
        test::write_file(outside, R"({"theme": "mine"})");
        const std::string target = c.to_library ? paths.db_path : outside;
        auto bytes = [&] { return c.to_library ? test::database_bytes(target) : test::read_file(target); };
        const std::string before = bytes();
        ASSERT_FALSE(before.empty());
        const std::string link = paths.settings_path + c.at;
        ASSERT_EQ(c.hard ? ::link(target.c_str(), link.c_str()) : ::symlink(target.c_str(), link.c_str()), 0);

        ApiResponse patched = lib.request("PATCH", "/api/settings", {}, Json{{"volume", 0.4}});
        EXPECT_EQ(patched.status, 200) << json_dump(patched.body);

        const std::string after = bytes();
        EXPECT_TRUE(after == before) << "it now begins " << ::testing::PrintToString(after.substr(0, 40));
        struct stat st {};
        ASSERT_EQ(::lstat(paths.settings_path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(read_settings(paths.settings_path)["volume"], 0.4);
        EXPECT_EQ(lib.request("GET", "/api/sounds").status, 200);
    }
}

// The settings' lock file as a run as another user (under sudo) left it,
// or something else in its place: a lock file this user can read, or even
// one it cannot, still locks, and loads and saves go on; what cannot serve
// as a lock is named with what to do, and nothing it leads to is touched.
TEST(SettingsStoreTest, ALockFileOfAnotherUserStillLocksAndOneInTheWayIsNamed) {
    struct Case {
        const char* what;
        std::function<void(const std::string& lock, const std::string& elsewhere)> plant;
        const char* refusal;  // after the lock's path; null: loads and saves go on
    };
    const Case cases[] = {
        {"another user's, readable by all",
         [](const std::string& lock, const std::string&) {
             test::write_file(lock, "");
             ASSERT_EQ(::chmod(lock.c_str(), 0444), 0);
         },
         nullptr},
        {"another user's, for its owner alone",
         [](const std::string& lock, const std::string&) {
             test::write_file(lock, "");
             ASSERT_EQ(::chmod(lock.c_str(), test::mode_for_owner_alone()), 0);
         },
         nullptr},
        {"a symbolic link",
         [](const std::string& lock, const std::string& elsewhere) {
             ASSERT_EQ(::symlink(elsewhere.c_str(), lock.c_str()), 0);
         },
         " is a symbolic link, and a lock file must be a file of its own. Remove the link (what it leads to is not "
         "needed), and a lock file is made in its place."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const AppPaths paths = app_paths_for_root(dir.file("nimbrel"));
        std::filesystem::create_directories(paths.root);
        test::write_file(paths.settings_path, R"({"theme": "dark"})");
        const std::string lock = paths.settings_path + ".lock";
        const std::string elsewhere = dir.file("elsewhere.txt");
        test::write_file(elsewhere, "not a lock");
        c.plant(lock, elsewhere);

        const std::string said = test::run_as_other_user(paths.root, {lock}, [&] {
            auto loaded = load_settings(paths);
            if (!loaded) return "load: " + loaded.error();
            auto saved = patch_settings(paths, Json{{"volume", 0.5}});
            if (!saved) return "save: " + saved.error();
            return "saved " + json_dump(*saved);
        });
        if (c.refusal) {
            EXPECT_EQ(said, "load: Could not lock the settings: " + lock + c.refusal);
            EXPECT_EQ(test::read_file(elsewhere), "not a lock");
        } else {
            EXPECT_EQ(said, R"(saved {"theme":"dark","volume":0.5})");
            EXPECT_EQ(json_dump(read_settings(paths.settings_path)), R"({"theme":"dark","volume":0.5})");
            // Whatever stands there now can be taken by every later run.
            struct stat st {};
            ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 0444, 0444u);
        }
    }
}

// A run as another user (under sudo) killed while it held the guard of the
// settings' lock file leaves the guard behind, readable by all or for its
// owner alone, with the lock file missing or left as that run had it. Saves
// of this user go on, on a file system that locks a file open for reading
// only and on one that does not (NFS); where the guard cannot be replaced,
// the answer names it.
TEST(SettingsStoreTest, AGuardAnotherUsersKilledRunLeftNeverKeepsASaveFromWorking) {
    enum class Lock { missing, readable, for_owner_alone };
    struct Case {
        const char* what;
        bool guard_readable;
        Lock lock;
        LockCall lock_call;
        bool folder_writable;
    };
    const LockCall nfs = test::refuse_exclusive_lock_on_read_only_file;
    const Case cases[] = {
        {"a readable guard, no lock file", true, Lock::missing, nullptr, true},
        {"a readable guard, no lock file, on NFS", true, Lock::missing, nfs, true},
        {"a readable guard and lock file, on NFS", true, Lock::readable, nfs, true},
        {"a guard for its owner alone, no lock file", false, Lock::missing, nullptr, true},
        {"a guard and lock file for their owner alone", false, Lock::for_owner_alone, nullptr, true},
        {"a guard for its owner alone, a readable lock file, on NFS", false, Lock::readable, nfs, true},
        {"a readable guard and lock file, on NFS, in a folder this user may not write", true, Lock::readable, nfs,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const AppPaths paths = app_paths_for_root(dir.file("nimbrel"));
        std::filesystem::create_directories(paths.root);
        test::write_file(paths.settings_path, R"({"theme": "dark"})");
        const std::string lock = paths.settings_path + ".lock";
        const std::string guard = lock + ".guard";
        test::write_file(guard, "");
        ASSERT_EQ(::chmod(guard.c_str(), c.guard_readable ? 0644 : test::mode_for_owner_alone()), 0);
        if (c.lock != Lock::missing) {
            test::write_file(lock, "");
            ASSERT_EQ(::chmod(lock.c_str(), c.lock == Lock::readable ? 0644 : test::mode_for_owner_alone()), 0);
        }
        std::vector<std::string> keep_owner{lock, guard};
        if (!c.folder_writable) keep_owner.push_back(paths.root);

        const std::string said = test::run_as_other_user(paths.root, keep_owner, [&] {
            set_lock_call(c.lock_call);
            auto saved = patch_settings(paths, Json{{"volume", 0.5}});
            set_lock_call(nullptr);
            return saved ? "saved " + json_dump(*saved) : "refused: " + saved.error();
        });
        if (c.folder_writable) {
            EXPECT_EQ(said, R"(saved {"theme":"dark","volume":0.5})");
            EXPECT_EQ(json_dump(read_settings(paths.settings_path)), R"({"theme":"dark","volume":0.5})");
        } else {
            EXPECT_EQ(said, "refused: Could not lock the settings: " + guard +
                                " is a lock file this user may only read, which its file system will not lock for "
                                "it, and it cannot be replaced in its folder. Make it writable to this user or "
                                "remove it, as its owner, and the lock works again.");
        }
        for (const auto& e : std::filesystem::directory_iterator(paths.root)) {
            EXPECT_FALSE(is_work_file_name(e.path().filename().string())) << "left behind: " << e.path();
        }
    }
}

// Both the guard of the settings' lock file and the guard this user's runs
// replace it under are another user's, for their owner alone: the save is
// refused, and the answer says whose the second is and what it is for.
TEST(SettingsStoreTest, AnotherUsersFileAtThisUsersOwnGuardIsToldForWhatItIs) {
    if (!test::tests_run_as_root()) GTEST_SKIP() << "only root can leave a file another user may not lock";
    TempDir dir;
    const AppPaths paths = app_paths_for_root(dir.file("nimbrel"));
    std::filesystem::create_directories(paths.root);
    test::write_file(paths.settings_path, R"({"theme": "dark"})");
    const std::string lock = paths.settings_path + ".lock";
    const std::string guard = lock + ".guard";
    const std::string own_guard = guard + "-" + std::to_string(test::kNobody);
    for (const std::string& path : {guard, own_guard}) {
        test::write_file(path, "");
        ASSERT_EQ(::chmod(path.c_str(), test::mode_for_owner_alone()), 0);
    }
    const std::string said = test::run_as_other_user(paths.root, {guard, own_guard}, [&] {
        auto saved = patch_settings(paths, Json{{"volume", 0.5}});
        return saved ? "saved " + json_dump(*saved) : "refused: " + saved.error();
    });
    EXPECT_EQ(said, "refused: Could not lock the settings: " + own_guard +
                        " belongs to another user, though only this user's runs make a file of that name (to "
                        "replace " + guard + ", which another user's run left), so neither can be replaced. Remove "
                        "both, as their owner, and the lock works again.");
    EXPECT_EQ(test::read_file(paths.settings_path), R"({"theme": "dark"})");
}

// A settings save killed half-way (here by the file size limit, as the new
// file is written) leaves its work file in the program's own folder: the
// next start removes it, and leaves a save still running, or a file of that
// form that has another name too, alone.
TEST(SettingsStoreTest, TheWorkFileOfAKilledSaveIsRemovedAtTheNextStart) {
    TempDir dir;
    const AppPaths paths = app_paths_for_root(dir.file("nimbrel"));
    ASSERT_TRUE(patch_settings(paths, Json{{"theme", "dark"}}));
    const pid_t saver = ::fork();
    ASSERT_GE(saver, 0);
    if (saver == 0) {
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        rlimit tiny{};
        ::getrlimit(RLIMIT_FSIZE, &tiny);
        tiny.rlim_cur = 4;
        ::setrlimit(RLIMIT_FSIZE, &tiny);
        (void)patch_settings(paths, Json{{"theme", "light"}});
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(saver, &status, 0), saver);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the save was not killed";
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(paths.root)) {
        if (is_work_file_name(e.path().filename().string())) left.push_back(e.path().string());
    }
    ASSERT_EQ(left.size(), 1u) << "the killed save left no work file";

    auto running = create_work_file(paths.root, "tmp");
    ASSERT_TRUE(running) << running.error();
    const std::string other_name = dir.file("kept elsewhere");
    test::write_file(other_name, "someone's");
    const std::string linked = paths.root + "/.nbw-0a1b2c3d4e5f.tmp";
    ASSERT_EQ(::link(other_name.c_str(), linked.c_str()), 0);

    auto core = create_core_state(paths);
    ASSERT_TRUE(core) << core.error();
    EXPECT_FALSE(std::filesystem::exists(left[0])) << "the killed save's file is still there";
    EXPECT_TRUE(std::filesystem::exists(running->path)) << "a running save's file was removed";
    EXPECT_EQ(test::read_file(linked), "someone's");
    EXPECT_EQ(json_dump(read_settings(paths.settings_path)), R"({"theme":"dark"})");
}

}  // namespace
}  // namespace nb
