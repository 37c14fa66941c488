/*
 * Layers the highlight of an active list row into an ImGui draw list: first the wash, then a
 * hairline over its edge, then the bar at the left. A dark accent gets plain white fills; any
 * other accent gets a gradient and a glow under the bar. The opacity multiplies the alpha of the
 * layers, so the whole highlight fades as one.
 */
#include "app/paint/row_highlight.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/look/theme.h"
#include "app/paint/glows.h"
#include "app/paint/gradient_shapes.h"

namespace nb {

namespace {
constexpr float kRoundness = 10.0f;
constexpr float kBarHalf = 0.23f;  // of the row's height: the bar covers 46 % of it
constexpr float kGlowRadius = 14.0f;
}  // namespace

void paint_active_row_highlight(ImDrawList* painter, const Theme& t, const Rect& row, float x) {
    // Written as a negated comparison so that a NaN opacity is turned away along with zero and
    // negative values.
    if (!painter || !(x > 0.0f)) return;
    // Half the row's height caps the radius, as a larger one would make the corner arcs overlap.
    const float rr = std::min(std::clamp(kRoundness * t.roundness, 0.0f, 60.0f), row.height() / 2.0f);
    const float radius = std::round(rr);
    const bool dark = is_dark_rgb(t.accent_rgb);
    const ImVec2 a(row.min_x, row.min_y), b(row.max_x, row.max_y);
    if (dark) {
        painter->AddRectFilled(a, b, color_with_alpha(kWhite, 0.085f * x).word(), radius);
    } else {
        const float partner = t.accent_gradient ? 0.10f : 0.06f;
        paint_gradient_rect(painter, row, rr, 90.0f, scale_brightness(t.contrast, color_with_alpha(t.accent_rgb, 0.2f * x)),
                            scale_brightness(t.contrast, color_with_alpha(t.partner_rgb, partner * x)));
    }
    // A stroke of 1 inside the edge.
    painter->AddRect(ImVec2(a.x + 0.5f, a.y + 0.5f), ImVec2(b.x - 0.5f, b.y - 0.5f),
                     accent_tint(t.contrast, t.accent_rgb, 0.22f * x).word(), radius, 0, 1.0f);
    const float cy = (row.min_y + row.max_y) / 2.0f;
    const float hb = kBarHalf * row.height();
    // Three pixels wide and centred vertically: a row 40 high gets a bar of 18.4.
    const Rect bar{row.min_x + 1.0f, cy - hb, row.min_x + 4.0f, cy + hb};
    if (dark) {
        painter->AddRectFilled(ImVec2(bar.min_x, bar.min_y), ImVec2(bar.max_x, bar.max_y),
                               color_with_alpha(kWhite, 0.7f * x).word(), 1.0f);
    } else {
        paint_radial_glow(painter, (bar.min_x + bar.max_x) / 2.0f, cy, kGlowRadius,
                          scale_brightness(t.contrast, color_with_alpha(t.accent_rgb, 0.6f * x * t.accent_glow)));
        paint_accent_fill(painter, t, bar, 1.5f, x);
    }
}

}  // namespace nb
