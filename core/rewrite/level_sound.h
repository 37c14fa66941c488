#pragma once
// Levelling one sound of a normalisation: its loudness measured as it will
// be written, a gain found by encoding and judging what the encoder wrote
// (level_search.h), and the encode kept put in the sound's place as every
// rewrite is (rewrite_file.h). A sound that is silent, already level, or of
// a type no encoding is kept for is left as it is; one that cannot be
// levelled is told with the reason in a user's words and left as it was.
#include <cstdint>
#include <optional>
#include <string>

#include "base/json_util.h"
#include "core/core_state.h"
#include "core/sound_row.h"

namespace nb::rewrite {

// What became of one sound of a normalisation: levelled, or left as it was
// for the reason given, or neither (not a sound a normalisation touches, or
// deleted while its ffmpeg ran).
struct Levelled {
    bool done = false;
    std::optional<std::string> failure;
    // Its row went meanwhile (or holds a sound made at another time): the
    // sound was deleted, or the whole library replaced (see ListedLibrary).
    bool row_went = false;
};

// Levels one sound into its temporary file and, under the database lock,
// puts the result in its place and records its new size. Called from several
// threads at once, each for a sound of its own. `row` is the row listed
// (see Rewrite).
Levelled level_sound(CoreState& core, const std::string& program, const SoundRowRead& row, const std::string& path);

}  // namespace nb::rewrite
