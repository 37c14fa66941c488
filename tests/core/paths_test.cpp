/*
 * Checks which environment variables decide the application's root folder and how the other paths
 * follow from it. NIMBREL_HOME comes first, then USERPROFILE, HOME and the password database, and
 * working out the paths creates nothing on disk.
 */
#include "core/paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

using nb::test::EnvGuard;

// USERPROFILE is cleared because it would win over HOME, from which user_downloads_dir is expected
// here.
TEST(AppPaths, RootFromNimbrelHomeKeepsExportsUnderTheHomeFolder) {
    EnvGuard home("NIMBREL_HOME", "/srv/lib");
    EnvGuard profile("USERPROFILE", std::nullopt);
    EnvGuard h("HOME", "/home/a");
    auto p = nb::app_paths_new();
    EXPECT_EQ(p.root, "/srv/lib");
    EXPECT_EQ(p.data_dir, "/srv/lib/data");
    EXPECT_EQ(p.db_path, "/srv/lib/data/nimbrel.db");
    EXPECT_EQ(p.library_dir, "/srv/lib/sfx-library");
    EXPECT_EQ(p.downloads_dir, "/srv/lib/downloads");
    EXPECT_EQ(p.tools_dir, "/srv/lib/tools");
    EXPECT_EQ(p.settings_path, "/srv/lib/settings.json");
    EXPECT_EQ(p.user_downloads_dir, "/home/a/Downloads");
}

TEST(AppPaths, HomeFolderFallbacks) {
    EnvGuard nh("NIMBREL_HOME", std::nullopt);
    {
        EnvGuard profile("USERPROFILE", "/users/a");
        EnvGuard h("HOME", "/home/b");
        EXPECT_EQ(nb::app_paths_new().root, "/users/a/Nimbrel");
    }
    {
        EnvGuard profile("USERPROFILE", std::nullopt);
        EnvGuard h("HOME", "/home/b");
        EXPECT_EQ(nb::app_paths_new().root, "/home/b/Nimbrel");
    }
    {
        // Neither variable: the password database names the home folder.
        EnvGuard profile("USERPROFILE", std::nullopt);
        EnvGuard h("HOME", std::nullopt);
        auto p = nb::app_paths_new();
        EXPECT_FALSE(p.root.empty());
        // The real home folder differs between machines, so just the last 8 characters, the length
        // of "/Nimbrel", are compared.
        EXPECT_EQ(p.root.substr(p.root.size() - 8), "/Nimbrel");
    }
}

TEST(AppPaths, EmptyNimbrelHomeGivesRelativePathsAndCreatesNothing) {
    nb::test::TempDir dir;
    auto cwd = std::filesystem::current_path();
    // Relative paths resolve against the current folder, so anything created by mistake would land
    // in this empty one.
    std::filesystem::current_path(dir.path());
    EnvGuard nh("NIMBREL_HOME", "");
    auto p = nb::app_paths_new();
    EXPECT_EQ(p.root, "");
    EXPECT_EQ(p.db_path, "data/nimbrel.db");
    EXPECT_EQ(p.library_dir, "sfx-library");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    // The current folder belongs to the whole process and is put back for later tests.
    std::filesystem::current_path(cwd);
}
