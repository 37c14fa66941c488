#include "core/router/duplicates.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>

#include "base/os_error.h"
#include "core/deleting_files.h"
#include "core/library.h"
#include "core/library_health.h"
#include "core/library_identity.h"
#include "core/rewrite/pending_rewrites.h"
#include "core/sound_row.h"
#include "core/safety.h"
#include "core/sound_file_lock.h"

namespace nb {

namespace {

double number_or_zero(const Json& sound, const char* key) {
    auto it = sound.find(key);
    if (it == sound.end() || !it->is_number()) return 0.0;
    return it->get<double>();
}

bool joins_group(const Json& reference, const Json& candidate) {
    const double ref_size = number_or_zero(reference, "file_size");
    if (!(ref_size > 0)) return false;
    const double dd = std::fabs(number_or_zero(candidate, "duration") - number_or_zero(reference, "duration"));
    const double dz = std::fabs(number_or_zero(candidate, "file_size") - ref_size) / ref_size;
    return dd < 1.0 && dz < 0.2;
}

}  // namespace

std::vector<std::vector<Json>> group_duplicates(std::vector<Json> sounds) {
    std::vector<std::vector<Json>> groups;
    std::vector<Json> current;
    for (auto& s : sounds) {
        if (!current.empty() && joins_group(current.front(), s)) {
            current.push_back(std::move(s));
            continue;
        }
        if (current.size() >= 2) groups.push_back(std::move(current));
        current.clear();
        current.push_back(std::move(s));
    }
    if (current.size() >= 2) groups.push_back(std::move(current));
    return groups;
}

Json duplicate_groups_json(std::vector<std::vector<Json>> groups) {
    Json out = Json::array();
    for (auto& g : groups) {
        Json group = Json::object();
        group["count"] = static_cast<std::int64_t>(g.size());
        Json members = Json::array();
        for (auto& s : g) members.push_back(std::move(s));
        group["sounds"] = std::move(members);
        out.push_back(std::move(group));
    }
    return out;
}

RouteResult find_duplicates(CoreState& core) {
    std::vector<Json> sounds;
    std::optional<std::optional<std::string>> library;
    {
        std::lock_guard<std::mutex> lock(core.db_mutex);
        ReadTransaction reading(core.db);
        auto rows = query_all_json_rows(core.db, "SELECT * FROM sounds ORDER BY duration, file_size");
        if (!rows) return std::move(rows).take_error();
        sounds = std::move(rows).value();
        if (auto identity = library_identity(core.db)) library = std::move(*identity);
    }
    auto groups = group_duplicates(std::move(sounds));
    Json body = Json::object();
    body["totalGroups"] = static_cast<std::int64_t>(groups.size());
    body["duplicates"] = duplicate_groups_json(std::move(groups));
    if (library) put_library(body, *library);
    return ok_response(std::move(body));
}

RouteResult delete_sound(CoreState& core, std::int64_t id, const Json& request) {
    std::optional<Json> found;
    SoundRowRead row;
    {
        std::lock_guard<std::mutex> lock(core.db_mutex);
        ChangeLibrary library = library_of_change(core, request);
        if (library.refused) return std::move(*library.refused);
        auto read = fetch_sound_json(core.db, id);
        if (!read) return std::move(read).take_error();
        found = std::move(*read);
        if (found) row = sound_row_read(id, *found, std::move(library.identity));
    }
    if (!found) return error_response(404, "Sound not found");
    sound_change_stage("delete-read");

    // A replacement of the library swaps the rows, and looks at the files it
    // keeps, under the sound file lock: with it held from the row to the
    // file, a replacement never keeps a file whose row is going. Taken
    // before the database mutex, as every holder of both takes them. The
    // mutex is then held for the row and the file together, so no other
    // request sees the sound half deleted or reuses its file name meanwhile.
    SoundFileLock file_lock(core.paths.library_dir, SoundFileLock::Mode::Exclusive);
    if (!file_lock.held()) return error_response_owned(kSoundFilesUnlockedStatus, file_lock.error());
    std::lock_guard<std::mutex> lock(core.db_mutex);
    // A rewrite that died with its new file in place gets its old one back
    // first: a start beside this delete, which settles such a rewrite
    // without this lock, would put it back after the move below, a file
    // without its row.
    rewrite::settle_pending_rewrites(core.db, core.paths.library_dir);

    // The file is moved aside before the row goes: a folder this user may
    // not change refuses it while the sound is whole, and a process killed
    // between the steps leaves the file where the next start finds it and
    // puts it back or removes it as the row says (deleting_files.h). Only a
    // file inside the library folder goes; a NUL would make the system see
    // a different (shorter) path than the one checked.
    std::optional<FileAside> aside;
    auto path_it = found->find("filepath");
    if (path_it != found->end() && path_it->is_string()) {
        const std::string path = path_it->get<std::string>();
        if (path.find('\0') == std::string::npos && path_is_within(core.paths.library_dir, path)) {
            auto moved = set_file_aside(path);
            if (!moved) return error_reply(std::move(moved).take_error());
            aside = std::move(moved).value();
        }
    }
    sound_change_stage("delete-file-aside");
    // A refusal keeps the sound whole: its file goes back under its name.
    const auto keep = [&](ApiResponse reply) -> RouteResult {
        if (!aside) return reply;
        if (auto back = put_file_back(*aside); !back) {
            reply.body["error"] = reply.body.value("error", std::string()) + " " + back.error() + ".";
        }
        return reply;
    };

    // Only the row that was read: another library put in place meanwhile may
    // have given its id to a sound of its own, which stays with its file.
    auto stmt = core.db.prepare("DELETE FROM sounds WHERE " + kSameSoundRow);
    if (!stmt) return keep(error_reply(std::move(stmt).take_error()));
    if (auto st = stmt->bind_all(same_sound_row_params(row)); !st) return keep(error_reply(std::move(st).take_error()));
    // Nothing was removed where it fails: a library busy in another program
    // is told so.
    if (auto st = stmt->run(); !st) return keep(error_reply(std::move(st).take_error()));
    if (core.db.changes() == 0) {
        auto standing = row_standing(core.db, row);
        if (!standing) return keep(error_reply(std::move(standing).take_error()));
        if (*standing == RowStanding::OtherLibrary) return keep(error_response(409, kLibraryReplacedSinceReadText));
        return keep(error_response(404, "Sound not found"));
    }
    sound_change_stage("delete-row-removed");
    if (aside) remove_file_aside(*aside);
    Json body = Json::object();
    body["success"] = true;
    return ok_response(std::move(body));
}

}  // namespace nb
