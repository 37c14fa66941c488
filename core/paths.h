#pragma once
#include <string>

namespace nb {

// Files and folders whose names start with this are work in progress of a
// running import, merge or conversion (kept beside their final place so the
// last step is a rename); they are never part of the library's content.
inline constexpr const char* kWorkingFilePrefix = ".nimbrel-";

// Where everything the program keeps on disk lives. Computed once, never
// changed; computing it creates nothing.
struct AppPaths {
    std::string root;
    std::string data_dir;
    std::string db_path;
    std::string library_dir;
    std::string downloads_dir;
    std::string tools_dir;
    std::string settings_path;
    std::string user_downloads_dir;
};

std::string user_home_dir();

// Reads "NIMBREL_HOME" (taken verbatim when set, even empty) and the home folder.
AppPaths app_paths_new();

// The same layout under an explicit root, for callers that already know it.
AppPaths app_paths_for_root(const std::string& root);

}  // namespace nb
