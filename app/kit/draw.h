#pragma once
// The few painting and text helpers the widgets share: text in a family and
// size, one line cut with an ellipsis, soft shadows, the accent fill and glow,
// two-colour gradients and the spinner. Internal to the kit.
#include <string_view>

#include "app/kit/ui.h"
#include "app/look/icons.h"
#include "platform/gui/font_store.h"

namespace nb::kit {

struct Font {
    gui::FontFamily family = gui::FontFamily::Proportional;
    float size = 14.0f;  // points
};

float text_width(Ui& ui, std::string_view text, Font font);
// One row whose left edge is x and whose middle is y, cut with "…" past
// `max_width`; gives the rectangle it occupies.
Rect paint_text_line(Ui& ui, float x, float y, std::string_view text, Font font, Color32 color, float max_width);

// Radii go to the painter as whole numbers.
float corner(float r);

void fill_rect(Ui& ui, const Rect& r, float radius, Color32 color);
// A 1-px border drawn inside the edge.
void stroke_rect_inside(Ui& ui, const Rect& r, float radius, Color32 color, float width = 1.0f);
void line(Ui& ui, float x0, float y0, float x1, float y1, Color32 color, float width = 1.0f);

void paint_shadow(Ui& ui, const Rect& r, float radius, float dy, float blur, float spread, Color32 color);
void paint_accent_glow(Ui& ui, const Rect& r, float radius, float strength);
void paint_accent_fill(Ui& ui, const Rect& r, float radius, float alpha);
void paint_gradient_rect(Ui& ui, const Rect& r, float radius, float angle_deg, Color32 c0, Color32 c1);
void paint_accent_spinner(Ui& ui, float cx, float cy, float size);
void paint_radial_glow(Ui& ui, float cx, float cy, float radius, Color32 color);

void paint_icon_at(Ui& ui, const Rect& r, Icon icon, float size, Color32 tint);

// All four channels × f (trunc(c × f + 0.5), clamped).
Color32 faded(Color32 c, float f);
// White at alpha a.
Color32 white(float a);
// S(c): the theme's contrast applied.
Color32 contrasted(const Ui& ui, Color32 c);
bool accent_is_dark(const Ui& ui);

}  // namespace nb::kit
