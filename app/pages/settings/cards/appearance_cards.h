#pragma once
// The bodies of the "Colour & type" cards built from rows and option grids:
// typeface, surface tone, palette, and text and contrast.
#include <vector>

#include "app/kit/ui.h"
#include "app/model/app.h"
#include "app/model/setting_setters.h"
#include "app/pages/settings/settings_rows.h"

namespace nb {

inline constexpr SliderRange kBrightnessRange{0.2f, 2.0f, 0.05f, format_percent_scaled};

// The backdrop palettes: "None" and seven gradient texts, value first.
const std::vector<SettingOption>& palette_options();

void show_typeface_card(App& app, Ui& ui);
void show_surface_tone_card(App& app, Ui& ui);
void show_palette_card(App& app, Ui& ui);
void show_text_and_contrast_card(App& app, Ui& ui);

}  // namespace nb
