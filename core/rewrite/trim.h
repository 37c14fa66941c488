#pragma once
// Trimming a sound: its file is rewritten in place with ffmpeg to the range
// asked for, as every rewrite is (rewrite_file.h), and its row told the new
// duration, size and waveform. A range that would leave the sound empty, or
// shorter than an encoder's frame, is refused before ffmpeg runs; a result
// that does not probe as audio never takes the sound's place.
#include "base/json_util.h"
#include "core/api.h"
#include "core/core_state.h"

namespace nb {

inline constexpr const char* kTrimTooShortText = "The trimmed part must last at least 0.05 s";

// POST /api/sounds/trim with {"id", "startTime", "endTime"}: the updated Sound.
RouteResult trim_sound(CoreState& core, const Json& body);

}  // namespace nb
