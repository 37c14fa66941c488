#pragma once
// One row of the sounds table by its id: read it, edit the fields the user may
// change, count a play. Each route holds the database mutex for all of its
// statements.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/api.h"
#include "core/core_state.h"
#include "core/db.h"
#include "base/json_util.h"

namespace nb {

// The UPDATE of a PATCH body: the editable fields in body order, then
// updated_at, each value bound as a parameter and the id last.
struct SoundUpdate {
    std::string sql;
    std::vector<DbValue> params;
};

// None when the body is not an object or names no editable field.
std::optional<SoundUpdate> build_sound_update(const Json& body, std::int64_t id);

// How one body value becomes the parameter of its column.
DbValue sound_field_param(const std::string& key, const Json& value);

// GET /api/sounds/{id}
RouteResult get_sound(CoreState& core, std::int64_t id);
// PATCH /api/sounds/{id}
RouteResult patch_sound(CoreState& core, std::int64_t id, const Json& body);
// POST /api/sounds/{id}/play. The body of this route, and of every change
// by id, may name the library the change is for (library_identity.h).
RouteResult count_play(CoreState& core, std::int64_t id, const Json& request = Json());

}  // namespace nb
