#pragma once
// The bodies of the "Colour & type" cards built from rows and option grids:
// typeface, surface tone, palette, and text and contrast.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/kit/ui.h"
#include "app/model/app.h"
#include "app/model/setting_setters.h"
#include "app/pages/settings/cards/look_rules.h"
#include "app/pages/settings/settings_rows.h"

namespace nb {

// The colour the custom colour button starts from: the stored text's colour
// (never the colour as displayed after the brightness factor), `fallback`
// when the text is no colour.
Rgb custom_color_start(std::string_view stored, Rgb fallback);
// What the picker's colour stores: lower-case "#rrggbb", or none when it is
// the colour the button started from (the stored text stays byte for byte).
std::optional<std::string> picked_color_text(std::string_view stored, Rgb fallback, float r, float g, float b);
// Typed text that the hex field applies: "#" and six hex digits, 7 bytes.
bool is_accent_hex_text(std::string_view text);

inline constexpr SliderRange kBrightnessRange{0.2f, 2.0f, 0.05f, format_percent_scaled};

void show_accent_color_card(App& app, Ui& ui);
void show_accent_gradient_card(App& app, Ui& ui);
void show_typeface_card(App& app, Ui& ui);
void show_surface_tone_card(App& app, Ui& ui);
void show_palette_card(App& app, Ui& ui);
void show_text_and_contrast_card(App& app, Ui& ui);

}  // namespace nb
