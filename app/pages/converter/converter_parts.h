#pragma once
// Small pieces the Converter page's cards share: buttons placed by their
// right edge, count pills, and the painters of job states (icon tile, check
// mark, progress bars, dashed outline).
//
// The icon tile, check mark, progress bars and dashed outline belong with
// the library views' painters; they are kept here until those land, and go
// there (and out of this file) then.
#include <string>
#include <string_view>

#include "app/kit/buttons.h"
#include "app/kit/ui.h"
#include "app/look/icons.h"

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

// A rounded accent tile (white when the accent is dark) with an icon.
void paint_icon_tile(Ui& ui, const Rect& rect, Icon icon, float icon_size);

// The check mark of a finished job, drawn in over its first 0.4 s.
void paint_check_mark(Ui& ui, float cx, float cy, double seconds_since);

// A rounded track filled to `fraction` (clamped to 0..1).
void paint_progress_bar(Ui& ui, const Rect& rect, float fraction);

// A segment sweeping the track every 1.25 s.
void paint_indeterminate_progress(Ui& ui, const Rect& rect);

// A dashed outline of the rounded rectangle.
void paint_dashed_rounded_rect(Ui& ui, const Rect& rect, float radius, Color32 color);

// The text in ASCII upper case (formats, extensions).
std::string upper_case(std::string_view text);

// Red of failures, scaled by the theme's contrast.
Color32 error_text_color(const Theme& theme);

}  // namespace nb::converter
