/*
 * Finds likely duplicates in one pass over sounds sorted by duration and then file size, which
 * puts near matches side by side. The rows are read under the database mutex; grouping and
 * building the reply run after it is released, on rows that are moved along and not copied. The
 * grouping relies on the sort order and does not check it.
 */
#include "core/router/duplicates.h"

#include <cmath>
#include <mutex>
#include <optional>
#include <utility>

#include "core/library.h"
#include "core/library_identity.h"

namespace nb {

namespace {

// A missing, null or text value counts as 0, so two sounds without a duration compare as equally
// long.
double number_or_zero(const Json& sound, const char* key) {
    auto it = sound.find(key);
    if (it == sound.end() || !it->is_number()) return 0.0;
    return it->get<double>();
}

bool joins_group(const Json& reference, const Json& candidate) {
    const double ref_size = number_or_zero(reference, "file_size");
    if (!(ref_size > 0)) return false;
    const double dd = std::fabs(number_or_zero(candidate, "duration") - number_or_zero(reference, "duration"));
    // Relative to the reference: with 100 bytes there, 81 to 119 match, but 120 does not, as 20 /
    // 100 is not below 0.2.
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
    // The last group has no later sound to close it.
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
        // Keeps the rows and the library identity on the same state of the database.
        ReadTransaction reading(core.db);
        auto rows = query_all_json_rows(core.db, "SELECT * FROM sounds ORDER BY duration, file_size");
        if (!rows) return std::move(rows).take_error();
        sounds = std::move(rows).value();
        // A failed lookup leaves the identity out of the reply; the request still succeeds.
        if (auto identity = library_identity(core.db)) library = std::move(*identity);
    }
    auto groups = group_duplicates(std::move(sounds));
    Json body = Json::object();
    body["totalGroups"] = static_cast<std::int64_t>(groups.size());
    body["duplicates"] = duplicate_groups_json(std::move(groups));
    if (library) put_library(body, *library);
    return ok_response(std::move(body));
}

}  // namespace nb
