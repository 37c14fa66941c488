#pragma once
// Library maintenance: sounds that look like the same audio imported twice
// (judged by duration and file size only).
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

}  // namespace nb
