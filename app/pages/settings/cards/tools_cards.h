#pragma once
// The body of the "DaVinci Resolve" card: where "Add to Resolve" places a
// sound.
#include "app/kit/ui.h"
#include "app/model/app.h"
#include "app/pages/settings/settings_rows.h"

namespace nb {

inline constexpr SliderRange kTrackRange{1.0f, 8.0f, 1.0f, format_track_label};

void show_resolve_card(App& app, Ui& ui);

}  // namespace nb
