#include <gtest/gtest.h>

#include <filesystem>

#include "core/paths.h"
#include "core/settings_store.h"
#include "support/library_fixture.h"
#include "support/test_support.h"

namespace nb {
namespace {

using test::TempDir;

TEST(SettingsStoreTest, UnreadableOrNonObjectFilesReadAsEmpty) {
    TempDir dir;
    const std::string path = dir.file("settings.json");
    EXPECT_EQ(read_settings(path), Json::object());  // missing
    for (const char* text : {"[1,2]", "abc", "", "5", "null", "{\"a\":1} x", "\xEF\xBB\xBF{\"a\":1}",
                             "{\"a\":\"\xff\"}"}) {
        SCOPED_TRACE(text);
        test::write_file(path, text);
        EXPECT_EQ(read_settings(path), Json::object());
    }
    test::write_file(path, " \n{\"b\": [1, {\"c\": null}], \"a\": 2.5}\n ");
    EXPECT_EQ(json_dump(read_settings(path)), R"({"b":[1,{"c":null}],"a":2.5})");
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
    // Something that cannot be opened for writing where the temporary file goes.
    std::filesystem::create_directory(paths.settings_path + ".tmp");
    auto failed = patch_settings(paths, Json::parse(R"({"theme": "light"})"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Is a directory (os error 21)");
    EXPECT_EQ(test::read_file(paths.settings_path), before);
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

}  // namespace
}  // namespace nb
