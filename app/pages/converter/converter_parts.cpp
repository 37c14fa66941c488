/*
 * Measures, places and paints the small controls that the Converter's cards have in common, and
 * holds the text and colour helpers they need. Widths come from the text being shown, and the rect
 * used is given back so that a caller can line up the next piece beside it.
 */
#include "app/pages/converter/converter_parts.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include "app/kit/draw.h"
#include "app/look/theme.h"
#include "app/paint/gradient_shapes.h"
#include "app/paint/shapes.h"

namespace nb::converter {

namespace {

constexpr float kSmallButtonHeight = 28.0f;
constexpr float kPillHeight = 20.0f;


}  // namespace

PlacedButton button_at_right(Ui& ui, const ButtonSpec& desc, float right, float cy, std::string_view id) {
    ButtonSpec s = desc;
    // Forced before measuring, so the width belongs to the same small button that is painted.
    s.small = true;
    const float w = pill_button_width(ui, s);
    const Rect r = rect_from(right - w, cy - kSmallButtonHeight / 2, right, cy + kSmallButtonHeight / 2);
    const Response resp = interact(ui, scoped_id(id), r, Sense::Click);
    paint_pill_button(ui, s, r, resp);
    if (resp.hovered && s.tooltip) attach_tooltip(ui, resp, *s.tooltip);
    return PlacedButton{r, s.enabled && !s.busy && resp.clicked_or_activated()};
}

float radius_for(const Theme& theme, float base, float cap) {
    // The clamp works before the cap: base 16 with roundness 1.5 and cap 60 gives 24, while base
    // 10 with roundness 2 and cap 10 stays 10.
    return std::round(std::min(cap, std::clamp(base * theme.roundness, 0.0f, 60.0f)));
}

Rect paint_count_pill(Ui& ui, float left, float cy, std::string_view text, float pad, float min_width) {
    const TextFont font = semibold(11.0f);
    const float tw = kit::text_width(ui, text, font);
    const Rect r = rect_from(left, cy - kPillHeight / 2, left + std::max(tw + pad, min_width), cy + kPillHeight / 2);
    const float radius = radius_for(ui.theme, 10.0f, 10.0f);
    kit::fill_rect(ui, r, radius, kit::white(0.06f));
    kit::stroke_rect_inside(ui, r, radius, kit::white(0.05f));
    // Centred by the measured width, so a short count stands in the middle when `min_width`
    // applies.
    kit::paint_text_line(ui, center_x(r) - tw / 2, cy, text, font, ui.theme.text3, tw + 1.0f);
    return r;
}

std::string upper_case(std::string_view text) {
    std::string out(text);
    // The cast is needed because toupper is undefined for negative values, which UTF-8 bytes can
    // be as plain char.
    for (auto& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

Color32 error_text_color(const Theme& theme) {
    return scale_brightness(theme.contrast, opaque(kDangerText));
}

}  // namespace nb::converter
