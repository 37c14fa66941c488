#pragma once
// Library maintenance: sounds that look like the same audio imported twice
// (judged by duration and file size only), and the deletion of one sound.
#include <cstdint>
#include <vector>

#include "core/api.h"
#include "core/core_state.h"
#include "base/json_util.h"

namespace nb {

// Groups sounds, already ordered by duration then file size. Each sound is
// compared with the first member of the open group only; the first sound that
// does not match closes it. Groups of one are dropped.
std::vector<std::vector<Json>> group_duplicates(std::vector<Json> sounds);

// [{"count": n, "sounds": [...]}, ...] in group order.
Json duplicate_groups_json(std::vector<std::vector<Json>> groups);

// GET /api/sounds/duplicates: {"totalGroups": n, "duplicates": [...]}.
RouteResult find_duplicates(CoreState& core);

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
