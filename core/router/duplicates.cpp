#include "core/router/duplicates.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "base/os_error.h"
#include "core/library.h"
#include "core/safety.h"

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
    {
        std::lock_guard<std::mutex> lock(core.db_mutex);
        auto rows = query_all_json_rows(core.db, "SELECT * FROM sounds ORDER BY duration, file_size");
        if (!rows) return std::move(rows).take_error();
        sounds = std::move(rows).value();
    }
    auto groups = group_duplicates(std::move(sounds));
    Json body = Json::object();
    body["totalGroups"] = static_cast<std::int64_t>(groups.size());
    body["duplicates"] = duplicate_groups_json(std::move(groups));
    return ok_response(std::move(body));
}

RouteResult delete_sound(CoreState& core, std::int64_t id) {
    // Held for the lookup, the row and the file together, so no other request
    // sees the sound half deleted or reuses its file name meanwhile.
    std::lock_guard<std::mutex> lock(core.db_mutex);
    auto found = fetch_sound_json(core.db, id);
    if (!found) return std::move(found).take_error();
    if (!*found) return error_response(404, "Sound not found");

    auto stmt = core.db.prepare("DELETE FROM sounds WHERE id = ?");
    if (!stmt) return std::move(stmt).take_error();
    if (auto st = stmt->bind(1, id); !st) return std::move(st).take_error();
    if (auto st = stmt->run(); !st) return std::move(st).take_error();

    // Only once the row is gone: a failed delete must not leave a row whose
    // file has vanished.
    auto path_it = (*found)->find("filepath");
    if (path_it != (*found)->end() && path_it->is_string()) {
        const std::string path = path_it->get<std::string>();
        // A NUL would make the system see a different (shorter) path than the one checked.
        const bool removable =
            path.find('\0') == std::string::npos && path_is_within(core.paths.library_dir, path);
        if (removable && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
            const int e = errno;
            std::fprintf(stderr, "Could not delete the file of sound %lld: %s: %s\n", static_cast<long long>(id),
                         path.c_str(), os_error_text(e).c_str());
        }
    }
    Json body = Json::object();
    body["success"] = true;
    return ok_response(std::move(body));
}

}  // namespace nb
