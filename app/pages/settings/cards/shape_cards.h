#pragma once
// The bodies of the "Shape & glass", "Library" and "Layout" cards built from
// rows and option grids.
#include "app/kit/ui.h"
#include "app/model/app.h"
#include "app/pages/settings/settings_rows.h"

namespace nb {

inline constexpr SliderRange kRoundnessRange{0.0f, 200.0f, 5.0f, format_percent};
inline constexpr SliderRange kGlassRange{35.0f, 100.0f, 1.0f, format_opaque_percent};
inline constexpr SliderRange kAccentGlowRange{0.0f, 100.0f, 1.0f, format_percent};
inline constexpr SliderRange kSidebarWidthRange{110.0f, 340.0f, 1.0f, format_pixels};

void show_workspace_card(App& app, Ui& ui);
void show_shape_and_glass_card(App& app, Ui& ui);
void show_card_artwork_card(App& app, Ui& ui);
void show_waveform_card(App& app, Ui& ui);
void show_card_surface_card(App& app, Ui& ui);
void show_card_details_card(App& app, Ui& ui);
void show_layout_card(App& app, Ui& ui);

}  // namespace nb
