#pragma once
// "Normalize all": levels every sound of the library, or the ones listed,
// each as level_sound.h tells, several at once, and answers for each sound
// that could not be levelled with its reason, in the order of the sounds. A
// library that another process put in place while the run went on is never
// levelled for this one: the run stops and says what became of its sounds.
#include <cstddef>

#include "base/json_util.h"
#include "core/api.h"
#include "core/core_state.h"

namespace nb {

// A normalisation's answer when the library was replaced on its way,
// followed by what became of its sounds: none levelled, or the ones it
// levelled gone with the library replaced.
inline constexpr const char* kLibraryReplacedRunText = "The library was replaced while it was being normalized";

// POST /api/sounds/normalize with an optional {"ids": [...]}: every sound when
// "ids" is absent, else exactly the listed integer ids.
// Reply {"success": true, "normalized": n}.
// Levels up to `workers` sounds at once (one per processor the program may
// use, for the route); the reply lists failures in the order of the sounds
// whatever order they end in. A library replaced by another process on the
// way is answered 409 with kLibraryReplacedRunText and what became of its
// sounds.
RouteResult normalize_sounds(CoreState& core, const Json& body);
RouteResult normalize_sounds_with(CoreState& core, const Json& body, std::size_t workers);

}  // namespace nb
