/*
 * Paints small looping animations: a spinner ring, a loading shimmer and the bars of a playing
 * item. No state is kept between frames; each shape follows from the context's clock, so instances
 * drawn in the same frame move in step. The paint functions ask for another frame before they
 * check the painter, so the animation keeps running even when a call draws nothing.
 */
#include "app/paint/activity.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "app/look/mesh.h"
#include "app/look/theme.h"
#include "app/paint/shapes.h"
#include "platform/gui/gui_context.h"

namespace nb {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr double kSpinnerTurn = 0.72;
constexpr float kSpinnerStroke = 1.8f;
// A small ring turning is as smooth to the eye at 30 frames a second as at
// the display's rate, and a long job's every frame costs half as much.
constexpr double kSpinnerFrame = 1.0 / 30.0;
constexpr double kShimmerPeriod = 1.6;
constexpr float kBarPeriod = 0.76f;
constexpr float kBarLag = 0.22f;
constexpr float kBarStillHalfHeight = 2.2f;

// The whole part is removed in double precision, so a long running time does not make the motion
// jerky once narrowed to float.
float frac(double v) { return float(v - std::floor(v)); }

}  // namespace

void paint_spinner_ring(gui::GuiContext& ctx, ImDrawList* painter, Color32 track, Color32 arc, float cx, float cy,
                        float size) {
    ctx.request_repaint_after(kSpinnerFrame);
    if (!painter) return;
    // Half the stroke width is taken off, so the ring's outer edge stays within the size: for 18
    // the radius is 8.1 and the stroke reaches 9.
    const float r = size * 0.5f - 0.9f;
    painter->AddCircle(ImVec2(cx, cy), r, track.word(), 0, kSpinnerStroke);
    // Angle -pi/2 is the top of the ring; the further eighth of a turn back centres the
    // quarter-turn arc there when the phase is 0.
    const float start = frac(ctx.time / kSpinnerTurn) * 2.0f * kPi - kPi / 2.0f - kPi / 4.0f;
    // Twelve segments of 7.5 degrees each need 13 points, both ends included.
    ImVec2 points[13];
    for (int i = 0; i <= 12; ++i) {
        const float a = start + float(i) / 12.0f * kPi / 2.0f;
        points[i] = ImVec2(cx + r * std::cos(a), cy + r * std::sin(a));
    }
    painter->AddPolyline(points, 13, arc.word(), ImDrawFlags_None, kSpinnerStroke);
}

void paint_accent_spinner(gui::GuiContext& ctx, ImDrawList* painter, const Theme& theme, float cx, float cy, float size) {
    const Color32 track = scale_brightness(theme.contrast, color_with_alpha(theme.accent_rgb, 0.28f));
    paint_spinner_ring(ctx, painter, track, theme.accent, cx, cy, size);
}

void paint_loading_shimmer(gui::GuiContext& ctx, ImDrawList* painter, float roundness, const Rect& rect) {
    ctx.request_repaint();
    if (!painter || !rect.has_area()) return;
    const float radius = corner_radius(std::clamp(roundness * 14.0f, 0.0f, 60.0f));
    const ImVec2 a(rect.min_x, rect.min_y), b(rect.max_x, rect.max_y);
    painter->AddRectFilled(a, b, color_with_alpha(kWhite, 0.03f).word(), radius);
    // A 1-px border inside the edge.
    painter->AddRect(ImVec2(a.x + 0.5f, a.y + 0.5f), ImVec2(b.x - 0.5f, b.y - 0.5f),
                     color_with_alpha(kWhite, 0.038f).word(), radius, 0, 1.0f);
    const float e = ease_sweep(frac(ctx.time / kShimmerPeriod));
    const float w = rect.width();
    // The band is as wide as the rectangle and travels two widths. For a rectangle from 0 to 200
    // it covers -200 to 0 at e = 0, the whole area at 0.5, and 200 to 400 at 1, so the loop
    // restarts out of sight.
    const float left = rect.min_x + (2.0f * e - 1.0f) * w;
    const Color32 clear{}, light = color_with_alpha(kWhite, 0.03f);
    const MeshVertex vertices[] = {
        {left, rect.min_y, clear},          {left, rect.max_y, clear},
        {left + w * 0.5f, rect.min_y, light}, {left + w * 0.5f, rect.max_y, light},
        {left + w, rect.min_y, clear},      {left + w, rect.max_y, clear},
    };
    // Two quads of two triangles each, sharing the middle column, so the light fades out towards
    // both sides.
    const std::uint32_t indices[] = {0, 1, 2, 1, 3, 2, 2, 3, 4, 3, 5, 4};
    // Clips the band to the rectangle and keeps it off the 1-px border; true also intersects with
    // the clip already in force.
    painter->PushClipRect(ImVec2(a.x + 1.0f, a.y + 1.0f), ImVec2(b.x - 1.0f, b.y - 1.0f), true);
    add_mesh(painter, vertices, indices);
    painter->PopClipRect();
}

// Speed multiplies the period, so a larger value moves the bars more slowly: 1 gives 0.76 s a
// cycle, 2 gives 1.52 s. Zero or less holds them still.
float playing_bar_half_height(float speed, double time, int index) {
    if (speed <= 0.0f) return kBarStillHalfHeight;
    const float period = std::max(kBarPeriod * speed, 0.001f);
    // Each bar runs 0.22 s ahead of the one before. At time 0 and speed 1, bar 1 has phase 0.22 /
    // 0.76 = 0.29, which the triangle wave turns into 0.58.
    const float phase = frac((time + kBarLag * index) / period);
    const float tri = phase < 0.5f ? 2.0f * phase : 2.0f - 2.0f * phase;
    // An eased value of 0 gives a half height of 1.76 and 1 gives 5.5, so a moving bar does not
    // vanish.
    return (ease_sweep(tri) * 0.68f + 0.32f) * 5.5f;
}

void paint_playing_bars(gui::GuiContext& ctx, ImDrawList* painter, float speed, const Rect& rect, Color32 color) {
    ctx.request_repaint();
    if (!painter) return;
    const float cy = (rect.min_y + rect.max_y) * 0.5f;
    for (int i = 0; i < 3; ++i) {
        // Bars are 2 wide and 3.5 apart, so the three take 9 from the left edge; the rectangle's
        // width is not used.
        const float cx = rect.min_x + 1.0f + 3.5f * float(i);
        const float half = playing_bar_half_height(speed, ctx.time, i);
        painter->AddRectFilled(ImVec2(cx - 1.0f, cy - half), ImVec2(cx + 1.0f, cy + half), color.word(), 1.0f);
    }
}

}  // namespace nb
