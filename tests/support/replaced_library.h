#pragma once
// A library put in place of the one a test reads, by a second program: an
// archive whose sound takes the id of a sound listed, imported in place of
// the library by a core state of its own, as another process would do it.
// Header-only.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/archive/merge.h"
#include "core/core_state.h"
#include "core/library.h"
#include "support/library_files.h"
#include "support/proc_locks.h"

namespace nb::test {

// An unpacked archive: its database and its sounds' folder.
struct TheirArchive {
    std::string db;
    std::string sounds;
};

// A sound of the archive: its id, name and file. Its length, where given,
// is listed with the size of its file (both are 0 otherwise, as for a row
// that never had them).
struct TheirSound {
    std::int64_t id = 0;
    std::string filename;
    std::string bytes;
    std::string name = "Theirs";
    std::optional<double> duration;
};

// Puts `sounds` in `archive`: their files, and their rows (Foley, made at a
// time no sound of the test is). `more_sql`, when given, runs on its
// database after (collections, say).
inline void put_their_sounds(const TheirArchive& archive, const std::vector<TheirSound>& sounds,
                             const std::string& more_sql = {}) {
    auto db = open_library_db(archive.db);
    ASSERT_TRUE(db) << db.error();
    for (const TheirSound& sound : sounds) {
        put(archive.sounds + "/" + sound.filename, sound.bytes);
        auto st = db->prepare(
            "INSERT INTO sounds (id, name, filename, filepath, category, duration, file_size, created_at) "
            "VALUES (?, ?, ?, ?, 'Foley', ?, ?, '2001-02-03 04:05:06')");
        const double duration = sound.duration.value_or(0.0);
        const std::int64_t size = sound.duration ? static_cast<std::int64_t>(sound.bytes.size()) : 0;
        ASSERT_TRUE(st && st->bind_all({sound.id, sound.name, sound.filename,
                                        "/elsewhere/sfx-library/" + sound.filename, duration, size}) &&
                    st->run());
    }
    if (!more_sql.empty()) ASSERT_TRUE(db->exec(more_sql));
}

// Makes, in `folder`, an archive of `sounds`.
inline TheirArchive archive_taking_ids(const std::string& folder, const std::vector<TheirSound>& sounds,
                                       const std::string& more_sql = {}) {
    TheirArchive archive{folder + "/nimbrel.db", folder + "/sfx-library"};
    put_their_sounds(archive, sounds, more_sql);
    return archive;
}

// The same with one sound "Theirs" that takes the id `id` and holds `bytes`
// under the file name `filename`.
inline TheirArchive archive_taking_id(const std::string& folder, std::int64_t id, const std::string& filename,
                                      const std::string& bytes, const std::string& more_sql = {}) {
    return archive_taking_ids(folder, {TheirSound{id, filename, bytes}}, more_sql);
}

// Puts `archive` in place of the library at `paths`, as a second program
// does; the number of sounds put in place, or why not.
inline Result<std::int64_t> replace_by_second_program(const AppPaths& paths, const TheirArchive& archive) {
    auto other = create_core_state(paths);
    if (!other) return err("the second program could not open the library: " + other.error());
    return replace_library_db(**other, archive.db, archive.sounds);
}

// Starts the second program `other` putting `archive` in place on a thread
// of its own, and comes back once it has ended or waits for a lock of one
// of `waited` (a folder or a lock file): a test holding a route at a stage
// then lets the route go on. A minute without either fails the test, and
// lets it go on.
inline std::future<Result<std::int64_t>> start_replacing_by_second_program(CoreState& other,
                                                                           const TheirArchive& archive,
                                                                           const std::vector<std::string>& waited) {
    auto replacing = std::async(std::launch::async,
                                [&other, archive] { return replace_library_db(other, archive.db, archive.sounds); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto waits = [&] {
        for (const std::string& path : waited) {
            if (someone_waits_to_lock(path)) return true;
        }
        return false;
    };
    while (replacing.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready && !waits()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the replacement neither ended nor waited for a lock";
            break;
        }
    }
    return replacing;
}

}  // namespace nb::test
