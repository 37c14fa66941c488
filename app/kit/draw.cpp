/*
 * Shorthands that draw through the Ui's painter, fonts and theme, so widget code passes just
 * geometry and colour. The shape and icon helpers return early on zero alpha, whatever the other
 * channels hold, which lets callers pass an unset or fully faded colour without a check.
 */
#include "app/kit/draw.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/look/theme.h"

namespace nb::kit {

namespace {

ImVec2 v(float x, float y) { return ImVec2(x, y); }

}  // namespace

float text_width(Ui& ui, std::string_view text, TextFont font) { return nb::text_width(ui.gui.fonts, text, font); }

Rect paint_text_line(Ui& ui, float x, float y, std::string_view text, TextFont font, Color32 color, float max_width) {
    return nb::paint_text_line(ui.gui, ui.painter(), x, y, text, font, color, max_width);
}

void fill_rect(Ui& ui, const Rect& r, float radius, Color32 color) {
    if (color.a == 0) return;
    ui.painter()->AddRectFilled(v(r.min_x, r.min_y), v(r.max_x, r.max_y), color.word(), corner_radius(radius));
}

void stroke_rect_inside(Ui& ui, const Rect& r, float radius, Color32 color, float width) {
    if (color.a == 0) return;
    // Moves the path in by half the width so the stroke does not spill outside r. The radius
    // shrinks with it to stay concentric: width 2 and radius 10 give a path 1 px in with radius 9.
    const float h = width / 2;
    ui.painter()->AddRect(v(r.min_x + h, r.min_y + h), v(r.max_x - h, r.max_y - h), color.word(),
                          corner_radius(std::max(0.0f, radius - h)), 0, width);
}

void line(Ui& ui, float x0, float y0, float x1, float y1, Color32 color, float width) {
    if (color.a == 0) return;
    ui.painter()->AddLine(v(x0, y0), v(x1, y1), color.word(), width);
}

void paint_icon_at(Ui& ui, const Rect& r, Icon icon, float size, Color32 tint) {
    if (tint.a == 0) return;
    paint_icon(ui.gui, ui.painter(), r, icon, size, tint);
}

Color32 faded(Color32 c, float f) {
    // Scales colour and alpha alike, adding a half before truncation to round to nearest: 255 *
    // 0.38 = 96.9 becomes 97. A factor above 1 saturates at 255.
    auto ch = [f](std::uint8_t x) { return std::uint8_t(std::clamp(std::trunc(float(x) * f + 0.5f), 0.0f, 255.0f)); };
    return Color32{ch(c.r), ch(c.g), ch(c.b), ch(c.a)};
}

Color32 white(float a) { return color_with_alpha(kWhite, a); }

Color32 contrasted(const Ui& ui, Color32 c) { return scale_brightness(ui.theme.contrast, c); }

bool accent_is_dark(const Ui& ui) { return is_dark_rgb(ui.theme.accent_rgb); }

}  // namespace nb::kit
