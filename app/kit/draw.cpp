#include "app/kit/draw.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/look/theme.h"

namespace nb::kit {

namespace {

constexpr float kPi = 3.14159265358979f;

ImVec2 v(float x, float y) { return ImVec2(x, y); }

// Recolours the vertices added since `first` with a two-colour linear
// gradient over `bounds`, keeping the feathered edge's softness.
void recolor_gradient(ImDrawList* dl, int first, const Rect& bounds, float angle_deg, Color32 c0, Color32 c1) {
    const float th = angle_deg * kPi / 180.0f;
    const float cx = center_x(bounds), cy = center_y(bounds), w = bounds.width(), h = bounds.height();
    const float len = std::max(h * std::fabs(std::cos(th)) + w * std::fabs(std::sin(th)), 1.0f);
    for (int i = first; i < dl->VtxBuffer.Size; ++i) {
        ImDrawVert& vert = dl->VtxBuffer[i];
        const float t = std::clamp(((vert.pos.x - cx) * std::sin(th) - (vert.pos.y - cy) * std::cos(th)) / len + 0.5f,
                                   0.0f, 1.0f);
        const float own_alpha = float((vert.col >> 24) & 0xFF) / 255.0f;
        vert.col = faded(lerp_color(c0, c1, t), own_alpha).word();
    }
}

}  // namespace

float text_width(Ui& ui, std::string_view text, TextFont font) { return nb::text_width(ui.gui.fonts, text, font); }

Rect paint_text_line(Ui& ui, float x, float y, std::string_view text, TextFont font, Color32 color, float max_width) {
    return nb::paint_text_line(ui.gui, ui.painter(), x, y, text, font, color, max_width);
}

float corner(float r) { return std::clamp(std::round(r), 0.0f, 255.0f); }

void fill_rect(Ui& ui, const Rect& r, float radius, Color32 color) {
    if (color.a == 0) return;
    ui.painter()->AddRectFilled(v(r.min_x, r.min_y), v(r.max_x, r.max_y), color.word(), corner(radius));
}

void stroke_rect_inside(Ui& ui, const Rect& r, float radius, Color32 color, float width) {
    if (color.a == 0) return;
    const float h = width / 2;
    ui.painter()->AddRect(v(r.min_x + h, r.min_y + h), v(r.max_x - h, r.max_y - h), color.word(),
                          corner(std::max(0.0f, radius - h)), 0, width);
}

void line(Ui& ui, float x0, float y0, float x1, float y1, Color32 color, float width) {
    if (color.a == 0) return;
    ui.painter()->AddLine(v(x0, y0), v(x1, y1), color.word(), width);
}

void paint_shadow(ImDrawList* dl, const Rect& r, float radius, float dy, float blur, float spread, Color32 color) {
    if (color.a == 0) return;
    dy = std::clamp(std::round(dy), -128.0f, 127.0f);
    blur = std::clamp(std::round(blur), 0.0f, 255.0f);
    spread = std::clamp(std::round(spread), 0.0f, 255.0f);
    // Stacked rounded rects from the blur's outer edge inwards approximate the
    // soft edge of a box shadow.
    const int layers = std::clamp(int(blur / 3.0f), 1, 16);
    const Color32 step = faded(color, 1.0f / float(layers));
    for (int k = 0; k < layers; ++k) {
        const float grow = spread + blur / 2.0f * (1.0f - 2.0f * float(k) / float(layers));
        Rect s = rect_from(r.min_x - grow, r.min_y - grow + dy, r.max_x + grow, r.max_y + grow + dy);
        if (s.width() <= 0 || s.height() <= 0) continue;
        dl->AddRectFilled(v(s.min_x, s.min_y), v(s.max_x, s.max_y), step.word(), corner(std::max(0.0f, radius + grow)));
    }
}

void paint_accent_glow(ImDrawList* dl, const Theme& theme, const Rect& r, float radius, float strength) {
    if (strength <= 0 || theme.accent_glow <= 0 || is_dark_rgb(theme.accent_rgb)) return;
    constexpr float kGlowOffset = 6.0f, kGlowBlur = 28.0f, kGlowAlpha = 0.55f;
    paint_shadow(dl, r, radius, kGlowOffset, kGlowBlur, 0.0f,
                 scale_brightness(theme.contrast,
                                  color_with_alpha(theme.accent_rgb, strength * kGlowAlpha * theme.accent_glow)));
}

void paint_gradient_rect(ImDrawList* dl, const Rect& r, float radius, float angle_deg, Color32 c0, Color32 c1) {
    const int first = dl->VtxBuffer.Size;
    dl->AddRectFilled(v(r.min_x, r.min_y), v(r.max_x, r.max_y), 0xFFFFFFFF, corner(radius));
    recolor_gradient(dl, first, r, angle_deg, c0, c1);
}

void paint_accent_fill(ImDrawList* dl, const Theme& theme, const Rect& r, float radius, float alpha) {
    constexpr float kAccentAngle = 120.0f;
    const Color32 c0 = faded(theme.accent, alpha);
    if (theme.accent_gradient) paint_gradient_rect(dl, r, radius, kAccentAngle, c0, faded(theme.partner, alpha));
    else dl->AddRectFilled(v(r.min_x, r.min_y), v(r.max_x, r.max_y), c0.word(), corner(radius));
}

void paint_accent_spinner(gui::GuiContext& ctx, ImDrawList* dl, const Theme& theme, float cx, float cy, float size) {
    constexpr float kStroke = 1.8f, kTurn = 0.72f, kTrackAlpha = 0.28f;
    const float r = size / 2 - 0.9f;
    dl->AddCircle(v(cx, cy), r, scale_brightness(theme.contrast, color_with_alpha(theme.accent_rgb, kTrackAlpha)).word(),
                  0, kStroke);
    const double t = ctx.time;
    const float start = float(std::fmod(t / kTurn, 1.0)) * 2 * kPi - kPi / 2 - kPi / 4;
    ImVec2 pts[13];
    for (int i = 0; i <= 12; ++i) {
        const float a = start + float(i) / 12.0f * kPi / 2;
        pts[i] = v(cx + r * std::cos(a), cy + r * std::sin(a));
    }
    dl->AddPolyline(pts, 13, theme.accent.word(), 0, kStroke);
    ctx.request_repaint();
}

void paint_radial_glow(ImDrawList* dl, float cx, float cy, float radius, Color32 color) {
    constexpr int kRing = 40;
    const float fractions[3] = {0.45f, 0.75f, 1.0f};
    const float fades[3] = {0.55f, 0.18f, 0.0f};
    const int rings = 3, vtx = 1 + rings * kRing, idx = 3 * kRing + 6 * kRing * (rings - 1);
    dl->PrimReserve(idx, vtx);
    const ImVec2 uv = dl->_Data->TexUvWhitePixel;
    const ImDrawIdx base = ImDrawIdx(dl->_VtxCurrentIdx);
    dl->PrimWriteVtx(v(cx, cy), uv, color.word());
    for (int ring = 0; ring < rings; ++ring) {
        const Color32 c = faded(color, fades[ring]);
        for (int k = 0; k < kRing; ++k) {
            const float a = 2 * kPi * float(k) / kRing;
            dl->PrimWriteVtx(v(cx + std::cos(a) * radius * fractions[ring], cy + std::sin(a) * radius * fractions[ring]),
                             uv, c.word());
        }
    }
    for (int k = 0; k < kRing; ++k) {
        const int n = (k + 1) % kRing;
        dl->PrimWriteIdx(base);
        dl->PrimWriteIdx(ImDrawIdx(base + 1 + k));
        dl->PrimWriteIdx(ImDrawIdx(base + 1 + n));
    }
    for (int ring = 1; ring < rings; ++ring) {
        const int in = 1 + (ring - 1) * kRing, out = 1 + ring * kRing;
        for (int k = 0; k < kRing; ++k) {
            const int n = (k + 1) % kRing;
            dl->PrimWriteIdx(ImDrawIdx(base + in + k));
            dl->PrimWriteIdx(ImDrawIdx(base + out + k));
            dl->PrimWriteIdx(ImDrawIdx(base + out + n));
            dl->PrimWriteIdx(ImDrawIdx(base + in + k));
            dl->PrimWriteIdx(ImDrawIdx(base + out + n));
            dl->PrimWriteIdx(ImDrawIdx(base + in + n));
        }
    }
}

void paint_icon_at(Ui& ui, const Rect& r, Icon icon, float size, Color32 tint) {
    if (tint.a == 0) return;
    paint_icon(ui.gui, ui.painter(), r, icon, size, tint);
}

Color32 faded(Color32 c, float f) {
    auto ch = [f](std::uint8_t x) { return std::uint8_t(std::clamp(std::trunc(float(x) * f + 0.5f), 0.0f, 255.0f)); };
    return Color32{ch(c.r), ch(c.g), ch(c.b), ch(c.a)};
}

Color32 white(float a) { return color_with_alpha(kWhite, a); }

Color32 contrasted(const Ui& ui, Color32 c) { return scale_brightness(ui.theme.contrast, c); }

bool accent_is_dark(const Ui& ui) { return is_dark_rgb(ui.theme.accent_rgb); }

}  // namespace nb::kit
