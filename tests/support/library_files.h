#pragma once
// What the archive suites look at in a library: the files in its folders and
// the rows of its tables, and a real MP3 to put in it. Header-only.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/core_state.h"
#include "base/json_util.h"
#include "core/library.h"
#include "core/paths.h"
#include "support/media_tools.h"
#include "support/proc_locks.h"
#include "support/test_support.h"

namespace nb::test {

// Writes `content` at `path`, making the folders on the way.
inline void put(const std::string& path, const std::string& content = "x") {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    write_file(path, content);
}

// Every regular file below `dir`, relative to it and sorted.
inline std::vector<std::string> files_under(const std::string& dir) {
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file()) out.push_back(fs::relative(it->path(), dir).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// How a program finds the library's folder at its start: where it was,
// through a symbolic link to the program's folder, or with that folder
// moved elsewhere.
enum class Found { Same, ThroughALink, Moved };

// The paths the next start is given for the program folder `home` of
// `dir`: the link or the new place is made beside it.
inline AppPaths found_as(Found found, const TempDir& dir, const std::string& home) {
    if (found == Found::ThroughALink) {
        const std::string link = dir.file("link");
        std::error_code ec;
        std::filesystem::create_directory_symlink(home, link, ec);
        EXPECT_FALSE(ec) << ec.message();
        return app_paths_for_root(link);
    }
    if (found == Found::Moved) {
        const std::string moved = dir.file("moved");
        std::error_code ec;
        std::filesystem::rename(home, moved, ec);
        EXPECT_FALSE(ec) << ec.message();
        return app_paths_for_root(moved);
    }
    return app_paths_for_root(home);
}

// Every row of sounds, collections and their links, in rowid order.
inline Json library_rows(CoreState& core) {
    std::lock_guard<std::mutex> lock(core.db_mutex);
    Json all = Json::object();
    for (const char* table : {"sounds", "collections", "collection_sounds"}) {
        auto rows = query_all_json_rows(core.db, std::string("SELECT * FROM ") + table + " ORDER BY rowid");
        if (!rows) throw std::runtime_error(rows.error());
        all[table] = *rows;
    }
    return all;
}

// The bytes of a short mono MP3 sine tone made by the real ffmpeg.
inline std::string mp3_tone_bytes(int frequency, const std::string& seconds) {
    TempDir dir;
    const std::string out = dir.file("tone.mp3");
    make_media({"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(frequency) + ":duration=" + seconds, "-ac",
                "1", "-b:a", "32k", out});
    return read_file(out);
}

// The same MP3 with `n` bytes of padding after its last frame: it plays the
// same, but its content differs from every other n, as the library's
// content test sees it.
inline std::string mp3_variant(const std::string& mp3, int n) { return mp3 + std::string(n, '\0'); }

}  // namespace nb::test
