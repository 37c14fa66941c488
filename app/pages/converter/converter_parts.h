#pragma once
// Small pieces the Converter page's cards share: buttons placed by their
// right edge and count pills. The painters of job states are in
// app/paint/import_painters.h.
#include <string>
#include <string_view>

#include "app/kit/buttons.h"
#include "app/kit/ui.h"
#include "app/look/icons.h"
#include "app/paint/import_painters.h"

namespace nb::converter {

// A small pill button with its right edge at `right`, 28 high centred on
// `cy`. Busy or disabled buttons never report a click.
struct PlacedButton {
    Rect rect;
    bool clicked = false;
};
PlacedButton button_at_right(Ui& ui, const ButtonSpec& desc, float right, float cy, std::string_view id);

// The count pill of the card headers: `text` from `left`, 20 high centred on
// `cy`, at least `min_width` wide and `pad` wider than the text; gives its rect.
Rect paint_count_pill(Ui& ui, float left, float cy, std::string_view text, float pad, float min_width);

// Round(min(cap, clamp(base × roundness, 0, 60))).
float radius_for(const Theme& theme, float base, float cap);

// The text in ASCII upper case (formats, extensions).
std::string upper_case(std::string_view text);

// Red of failures, scaled by the theme's contrast.
Color32 error_text_color(const Theme& theme);

}  // namespace nb::converter
