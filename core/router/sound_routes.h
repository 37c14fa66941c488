#pragma once
// One row of the sounds table by its id: read it, edit the fields the user may
// change, count a play, delete the sound with its file. Each route holds the database mutex for all of its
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
// DELETE /api/sounds/{id}. The audio file (only when it lies inside the
// library folder) is moved aside first, then the row goes, then the file
// (see deleting_files.h). A file that cannot be moved keeps its sound, and
// the delete is refused in words (403 where this user may not change its
// folder, 503 where its disk is full); a row that cannot be removed puts the
// file back. A sound whose
// row was replaced after it was read (another library put in place) is not
// found, and nothing of the new library is removed. `request`, its body,
// may name the library the change is for (library_identity.h).
RouteResult delete_sound(CoreState& core, std::int64_t id, const Json& request = Json());

}  // namespace nb
