#pragma once
// The detail panel's state as replies of the core change it. Drawing and
// editing belong to the panel itself.
#include "app/model/app.h"

namespace nb {

// A panel for the sound: no trim preview, trim range 0 to the sound's
// duration, all flags false, buffers loaded from the sound.
DetailState new_detail_state(ui::Sound sound, double opened_at);

// Loads the edit buffers from the panel's sound, clears the unsaved-edits mark
// and the save error.
void reset_detail_edits(DetailState& state);

// Merges a sound sent back by the core into the open panel when it shows that
// sound: after a trim the range becomes 0 to the new duration; after a save
// the buffers are reloaded unless the user has unsaved edits and no save was
// running. A running save ends as saved either way.
void apply_saved_sound_to_detail(App& app, ui::Sound sound, bool trimmed);

}  // namespace nb
