#include "app/model/detail.h"

#include <algorithm>
#include <cmath>

namespace nb {

DetailState new_detail_state(ui::Sound sound, double opened_at) {
    DetailState state;
    state.trim_end = sound.duration;
    state.sound = std::move(sound);
    state.opened_at = opened_at;
    reset_detail_edits(state);
    return state;
}

void reset_detail_edits(DetailState& state) {
    state.edit_name = state.sound.name;
    state.edit_category = state.sound.category;
    state.edit_tags = state.sound.tags;
    state.edit_description = state.sound.description.value_or(std::string());
    state.dirty = false;
    state.save_error.reset();
}

void apply_saved_sound_to_detail(App& app, ui::Sound sound, bool trimmed) {
    if (!app.detail || app.detail->sound.id != sound.id) return;
    DetailState& state = *app.detail;
    bool was_saving = state.saving;
    state.sound = std::move(sound);
    if (trimmed) {
        state.trim_start = 0.0;
        state.trim_end = state.sound.duration;
    } else if (was_saving || !state.dirty) {
        reset_detail_edits(state);
        double duration = state.sound.duration;
        if (!std::isnan(state.trim_end) && !std::isnan(duration)) state.trim_end = std::min(state.trim_end, duration);
    }
    if (was_saving) {
        state.saving = false;
        state.saved = true;
    }
}

}  // namespace nb
