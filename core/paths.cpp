/*
 * Derives each path from one root by joining strings, without touching the disk; the root is
 * NIMBREL_HOME when that is set, else a folder in the user's home.
 */
#include "core/paths.h"

#include <cstdlib>

#include "platform/home.h"

namespace nb {

std::string user_home_dir() { return platform::home_dir(); }

AppPaths app_paths_for_root(const std::string& root) {
    using platform::join_path;
    AppPaths p;
    p.root = root;
    p.data_dir = join_path(root, "data");
    p.db_path = join_path(p.data_dir, "nimbrel.db");
    p.library_dir = join_path(root, "sfx-library");
    p.downloads_dir = join_path(root, "downloads");
    p.tools_dir = join_path(root, "tools");
    p.settings_path = join_path(root, "settings.json");
    // Taken from the home folder, not the root, so NIMBREL_HOME does not move it.
    p.user_downloads_dir = join_path(user_home_dir(), "Downloads");
    return p;
}

AppPaths app_paths_new() {
    const char* home = std::getenv("NIMBREL_HOME");
    std::string root = home ? std::string(home) : platform::join_path(user_home_dir(), "Nimbrel");
    return app_paths_for_root(root);
}

}  // namespace nb
