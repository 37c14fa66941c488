#pragma once
// What the widgets share for painting: plain fills, inside borders and
// hairlines in the current layout, colour shorthands, icons, and text in
// the kit's fonts; the painters of app/paint. Internal to the kit.
#include <string_view>

#include "app/kit/text.h"
#include "app/kit/ui.h"
#include "app/look/icons.h"
#include "app/paint/activity.h"
#include "app/paint/glows.h"
#include "app/paint/gradient_shapes.h"
#include "app/paint/shadows.h"
#include "app/paint/shapes.h"

namespace nb::kit {

void fill_rect(Ui& ui, const Rect& r, float radius, Color32 color);
// A border of `width` drawn inside the edge.
void stroke_rect_inside(Ui& ui, const Rect& r, float radius, Color32 color, float width = 1.0f);
void line(Ui& ui, float x0, float y0, float x1, float y1, Color32 color, float width = 1.0f);
void paint_icon_at(Ui& ui, const Rect& r, Icon icon, float size, Color32 tint);

float text_width(Ui& ui, std::string_view text, TextFont font);
Rect paint_text_line(Ui& ui, float x, float y, std::string_view text, TextFont font, Color32 color, float max_width);

// All four channels × f (trunc(c × f + 0.5), clamped).
Color32 faded(Color32 c, float f);
// White at alpha a.
Color32 white(float a);
// The theme's contrast applied.
Color32 contrasted(const Ui& ui, Color32 c);
bool accent_is_dark(const Ui& ui);

}  // namespace nb::kit
