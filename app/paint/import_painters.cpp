/*
 * Paints the import feedback: the check mark, spinner, progress bars, overlay card, icon tile and
 * dashed outline. Nothing here is kept between frames; animations are worked out from a time
 * passed in or from ui.gui.time, and a painter that is still moving asks for the next frame
 * itself. The timing and geometry live in check_mark_pose, indeterminate_segment and
 * dashed_outline_pieces, which return plain values for the painters to draw. Several painters use
 * the accent when bright_accent holds and fall back to translucent white when it is dark.
 */
#include "app/paint/import_painters.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/kit/draw.h"
#include "app/kit/text.h"
#include "app/look/theme.h"
#include "app/paint/activity.h"
#include "app/paint/gradient_shapes.h"
#include "app/paint/shadows.h"

namespace nb {

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr Rgb kGreen{0x30, 0xD1, 0x58};
constexpr double kTickTime = 0.34;
constexpr double kRingTime = 0.56;
constexpr float kTickWidth = 2.4266665f;
constexpr double kSweepPeriod = 1.25;
constexpr float kDashOn = 6.0f;
constexpr float kDashPeriod = 10.0f;
constexpr float kDashStroke = 1.5f;

// The whole part is removed while still in double; converting a large running time to float first
// would lose the fraction.
float frac(double x) { return float(x - std::floor(x)); }

bool bright_accent(const Theme& t) { return !is_dark_rgb(t.accent_rgb); }

Color32 accent_or_partner(const Theme& t) { return t.accent_gradient ? t.partner : t.accent; }

void centred_text(Ui& ui, float cx, float cy, std::string_view text, TextFont font, Color32 color) {
    const float w = kit::text_width(ui, text, font);
    kit::paint_text_line(ui, cx - w / 2, cy, text, font, color, w + 1.0f);
}

}  // namespace

// Both parts start together and the clamp holds them at their end afterwards. At 0.17 the tick is
// halfway through its time and the ring 0.17 / 0.56 = 0.30 through its own.
CheckMarkPose check_mark_pose(double elapsed) {
    return CheckMarkPose{ease_out(float(std::clamp(elapsed / kTickTime, 0.0, 1.0))),
                         ease_out(float(std::clamp(elapsed / kRingTime, 0.0, 1.0)))};
}

void paint_check_mark(Ui& ui, float cx, float cy, double elapsed) {
    const CheckMarkPose pose = check_mark_pose(elapsed);
    const Color32 c = scale_brightness(ui.theme.contrast, opaque(kGreen));
    ImDrawList* p = ui.painter();
    // The ring grows from radius 0.7 × 9 = 6.3 to 1.5 × 9 = 13.5 while its alpha falls from 0.5 to
    // 0. This is the one place that asks for frames, so kRingTime must not be shorter than
    // kTickTime or the tick could stop half drawn.
    if (pose.ring < 1.0f) {
        p->AddCircle(ImVec2(cx, cy), (0.8f * pose.ring + 0.7f) * 9.0f, kit::faded(c, (1.0f - pose.ring) * 0.5f).word(), 0,
                     1.5f);
        ui.gui.request_repaint();
    }
    // The tick on a 24-unit grid, scaled to 14 px.
    const float s = 7.0f / 12.0f, ox = cx - 7.0f, oy = cy - 7.0f;
    const ImVec2 a(ox + 4 * s, oy + 12 * s), b(ox + 9 * s, oy + 17 * s), e(ox + 20 * s, oy + 6 * s);
    const float la = std::hypot(b.x - a.x, b.y - a.y), lb = std::hypot(e.x - b.x, e.y - b.y);
    // The length drawn so far over both strokes. They measure 5√2 and 11√2 grid units, so at tick
    // 0.5 the pen has gone 8√2: the whole first stroke and 3/11 of the second.
    const float d = pose.tick * (la + lb);
    if (d <= 0.0f) return;
    if (d <= la) {
        const float k = d / la;
        p->AddLine(a, ImVec2(a.x + (b.x - a.x) * k, a.y + (b.y - a.y) * k), c.word(), kTickWidth);
        return;
    }
    const float k = (d - la) / lb;
    // One polyline through b, so that the two strokes share a proper joint.
    const ImVec2 points[3] = {a, b, ImVec2(b.x + (e.x - b.x) * k, b.y + (e.y - b.y) * k)};
    p->AddPolyline(points, 3, c.word(), ImDrawFlags_None, kTickWidth);
}

// `color` is used when the accent is bright; with a dark accent it is ignored for white. The track
// is the same colour at a quarter of its strength.
void paint_spinner(Ui& ui, Color32 color, float cx, float cy, float size) {
    const Color32 base = bright_accent(ui.theme) ? color : kit::white(0.9f);
    paint_spinner_ring(ui.gui, ui.painter(), kit::faded(base, 0.25f), base, cx, cy, size);
}

void paint_progress_fill(Ui& ui, const Rect& rect) {
    const float r = std::min(rect.height() / 2, 2.0f);
    if (bright_accent(ui.theme)) paint_accent_fill(ui.painter(), ui.theme, rect, r, 1.0f);
    else kit::fill_rect(ui, rect, std::round(r), kit::white(0.85f));
}

namespace {
void paint_track(Ui& ui, const Rect& rect) { kit::fill_rect(ui, rect, std::round(rect.height() / 2), kit::white(0.08f)); }
}  // namespace

void paint_progress_bar(Ui& ui, const Rect& rect, float fraction) {
    paint_track(ui, rect);
    const float right = rect.min_x + std::clamp(fraction, 0.0f, 1.0f) * rect.width();
    // A fill of half a point or less is left out, such as 0.2% of a 200-point bar, which would be
    // 0.4 wide.
    if (right - rect.min_x > 0.5f) paint_progress_fill(ui, rect_from(rect.min_x, rect.min_y, right, rect.max_y));
}

// Gives the start and end of the moving segment as fractions of the track, which may lie outside 0
// to 1. b is its width and c its offset counted in widths: a = 0 gives -0.35 to 0, just off the
// left end, and a = 1 gives 0.91 to 1.26. The two halves meet at a = 0.5 with b = 0.55 and c =
// 0.3, so there is no jump.
std::pair<float, float> indeterminate_segment(double time) {
    const float a = ease_sweep(frac(time / kSweepPeriod));
    float b = 0.0f, c = 0.0f;
    if (a < 0.5f) {
        b = 0.35f + 0.4f * a;
        c = 2.6f * a - 1.0f;
    } else {
        b = 0.55f - 0.4f * (a - 0.5f);
        c = 0.3f + 4.6f * (a - 0.5f);
    }
    return {b * c, b * c + b};
}

void paint_indeterminate_progress(Ui& ui, const Rect& rect) {
    ui.gui.request_repaint();
    paint_track(ui, rect);
    const auto [from, to] = indeterminate_segment(ui.gui.time);
    // The segment is cut to the track, and nothing is drawn while it lies wholly outside.
    const float x0 = std::max(rect.min_x + from * rect.width(), rect.min_x);
    const float x1 = std::min(rect.min_x + to * rect.width(), rect.max_x);
    if (x1 > x0) paint_progress_fill(ui, rect_from(x0, rect.min_y, x1, rect.max_y));
}

// Painted from back to front: shadow, card, sheen, border, then the tile and the text. `compact`
// changes the card's size alone; what is inside keeps its distances from the top edge and the
// centre line.
void paint_importing_overlay(Ui& ui, float cx, float cy, Icon icon, const std::optional<OverlayTexts>& texts,
                             bool compact) {
    const Theme& t = ui.theme;
    ImDrawList* p = ui.painter();
    const float hw = compact ? 136.0f : 190.0f, hh = compact ? 85.0f : 90.0f;
    const Rect card = rect_from(cx - hw, cy - hh, cx + hw, cy + hh);
    const float R = std::clamp(t.roundness * 20.0f, 0.0f, 60.0f);
    paint_shadow(p, card, R, 24.0f, 64.0f, 0.0f, Color32{0, 0, 0, 117});
    paint_gradient_rect(p, card, R, 180.0f, t.surface3, t.surface2);
    // The accent sheen covers the top 60% of the card and reaches kTransparent at its lower edge,
    // so no seam shows there.
    paint_gradient_rect(p, rect_from(card.min_x, card.min_y, card.max_x, card.min_y + card.height() * 0.6f), R, 180.0f,
                        accent_tint(t.contrast, t.accent_rgb, 0.07f), kTransparent);
    kit::stroke_rect_inside(ui, card, std::round(R), kit::white(0.11f));
    // The highlight starts and ends past the corner curves, where a straight line would stick out
    // of the card.
    const float edge = std::max(R, 8.0f);
    kit::line(ui, card.min_x + edge, card.min_y + 1, card.max_x - edge, card.min_y + 1, kit::white(0.12f));

    const Rect tile = rect_from(cx - 29, card.min_y + 30, cx + 29, card.min_y + 88);
    // The tile is 58 points a side, so a radius of 29 already makes it a circle and is the largest
    // allowed.
    const float Q = std::min(std::clamp(t.roundness * 16.0f, 0.0f, 60.0f), 29.0f);
    paint_accent_glow(p, t, tile, Q, 0.9f);
    if (bright_accent(t)) {
        paint_gradient_rect(p, tile, Q, 135.0f, scale_brightness(t.contrast, color_with_alpha(t.accent_rgb, 0.34f)),
                            kit::faded(accent_or_partner(t), 0.16f));
    } else {
        paint_gradient_rect(p, tile, Q, 135.0f, kit::white(0.16f), kit::white(0.05f));
    }
    kit::stroke_rect_inside(ui, tile, std::round(Q), kit::white(0.12f));
    const float tile_edge = std::max(Q, 4.0f);
    kit::line(ui, tile.min_x + tile_edge, tile.min_y + 1, tile.max_x - tile_edge, tile.min_y + 1, kit::white(0.16f));
    kit::paint_icon_at(ui, tile, icon, 24.0f, t.text);

    const float m = tile.max_y + 16;
    // Given texts replace the progress bar, and with it the bar's requests for new frames.
    if (texts) {
        centred_text(ui, cx, m + 11, texts->title, bold(17.0f), t.text);
        centred_text(ui, cx, m + 37, texts->subtitle, proportional(12.5f), t.text3);
    } else {
        centred_text(ui, cx, m + 9, "Importing sounds\u2026", semibold(13.5f), t.text2);
        paint_indeterminate_progress(ui, rect_from(cx - 95, m + 32, cx + 95, m + 36));
    }
}

void paint_icon_tile(Ui& ui, const Rect& rect, Icon icon, float icon_size) {
    const Theme& t = ui.theme;
    const float r = std::min(std::clamp(t.roundness * 9.0f, 0.0f, 60.0f), rect.height() / 2);
    Color32 tint = t.text;
    if (bright_accent(t)) {
        paint_gradient_rect(ui.painter(), rect, r, 135.0f,
                            scale_brightness(t.contrast, color_with_alpha(t.accent_rgb, 0.28f)),
                            kit::faded(accent_or_partner(t), 0.14f));
        tint = t.accent;
    } else {
        paint_gradient_rect(ui.painter(), rect, r, 135.0f, kit::white(0.13f), kit::white(0.05f));
    }
    kit::stroke_rect_inside(ui, rect, std::round(r), kit::white(0.09f));
    kit::paint_icon_at(ui, rect, icon, icon_size, tint);
}

// Walks the outline clockwise from the top of the top-right corner and returns the short lines
// that fall within dashes. `radius` should be at most half of either side, or the corner arcs
// would overlap.
std::vector<std::array<float, 4>> dashed_outline_pieces(const Rect& rect, float radius) {
    struct Corner {
        float x, y, start;
    };
    const Corner corners[4] = {{rect.max_x - radius, rect.min_y + radius, -90.0f},
                               {rect.max_x - radius, rect.max_y - radius, 0.0f},
                               {rect.min_x + radius, rect.max_y - radius, 90.0f},
                               {rect.min_x + radius, rect.min_y + radius, 180.0f}};
    std::vector<std::pair<float, float>> outline;
    for (const Corner& c : corners) {
        // Nine points per corner, 11.25° apart. The straight sides come from joining one corner's
        // last point to the next one's first.
        for (int k = 0; k <= 8; ++k) {
            const float a = (c.start + float(k) * 90.0f / 8.0f) * kPi / 180.0f;
            outline.emplace_back(c.x + radius * std::cos(a), c.y + radius * std::sin(a));
        }
    }
    outline.push_back(outline.front());
    std::vector<std::array<float, 4>> pieces;
    float s = 0.0f;
    for (std::size_t i = 1; i < outline.size(); ++i) {
        const auto [x0, y0] = outline[i - 1];
        const auto [x1, y1] = outline[i];
        const float len = std::hypot(x1 - x0, y1 - y0);
        // Pieces are at most 2 points long. The minimum of 1 keeps the divisions below valid for
        // segments without length, which radius 0 produces.
        const int n = std::max(int(std::ceil(len / 2.0f)), 1);
        for (int j = 0; j < n; ++j) {
            // A piece is kept or dropped whole by where its middle falls in the pattern. On a
            // 20-point side starting at phase 0 the middles are 1, 3, 5, 7 and 9: the first three
            // are kept and two dropped, giving 6 on and 4 off.
            float phase = std::fmod(s + (float(j) + 0.5f) * len / float(n), kDashPeriod);
            if (phase < 0.0f) phase += kDashPeriod;
            if (phase >= kDashOn) continue;
            const float f0 = float(j) / float(n), f1 = float(j + 1) / float(n);
            pieces.push_back({x0 + (x1 - x0) * f0, y0 + (y1 - y0) * f0, x0 + (x1 - x0) * f1, y0 + (y1 - y0) * f1});
        }
        // The distance carries over to the next segment, so dashes run on unbroken round the
        // corners.
        s += len;
    }
    return pieces;
}

void paint_dashed_rounded_rect(Ui& ui, const Rect& rect, float radius, Color32 color) {
    // Leaves before the outline is worked out, which otherwise happens anew on each call.
    if (color.a == 0) return;
    ImDrawList* p = ui.painter();
    for (const auto& d : dashed_outline_pieces(rect, radius))
        p->AddLine(ImVec2(d[0], d[1]), ImVec2(d[2], d[3]), color.word(), kDashStroke);
}

}  // namespace nb
