#include "app/paint/shadows.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/look/mesh.h"
#include "app/look/theme.h"
#include "app/paint/shapes.h"

namespace nb {

namespace {

// Outlines across the blur band, from fully covered inside to nothing outside.
constexpr int kBlurRings = 6;

// Coverage of a Gaussian-blurred edge at `u` (0 inner end of the band, 1
// outer end), scaled so the band's ends are exactly 1 and 0.
float blurred_coverage(float u) {
    auto raw = [](float v) { return 0.5f * std::erfc((v - 0.5f) * 2.8284271f); };
    return (raw(u) - raw(1.0f)) / (raw(0.0f) - raw(1.0f));
}

// Distance from `p` to the edge of `rect` with corner radius `radius`,
// negative inside.
float signed_distance(const Point& p, const Rect& rect, float radius) {
    const float r = std::max(0.0f, std::min({radius, rect.width() * 0.5f, rect.height() * 0.5f}));
    const float qx = std::fabs(p.x - (rect.min_x + rect.max_x) * 0.5f) - (rect.width() * 0.5f - r);
    const float qy = std::fabs(p.y - (rect.min_y + rect.max_y) * 0.5f) - (rect.height() * 0.5f - r);
    return std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - r;
}

// The toolkit fades a filled shape's edge over the pixel either side of it;
// what lies a pixel inside is covered by the fill's full colour.
constexpr float kOpaqueInset = 1.0f;

void paint_shadow_mesh(ImDrawList* painter, const Rect& rect, float radius, float offset_y, float blur, float spread,
                       Color32 color, bool opaque_fill_follows) {
    if (!painter || color.a == 0) return;
    const float dy = std::clamp(std::round(offset_y), -128.0f, 127.0f);
    const float b = std::clamp(std::round(blur), 0.0f, 255.0f);
    const float s = std::clamp(std::round(spread), 0.0f, 255.0f);
    Rect shape = grow_rect(rect, s);
    shape.min_y += dy;
    shape.max_y += dy;
    const float r = corner_radius(radius) + s;
    if (b <= 0.0f) {
        painter->AddRectFilled(ImVec2(shape.min_x, shape.min_y), ImVec2(shape.max_x, shape.max_y), color.word(), r);
        return;
    }

    std::vector<Point> outline;
    std::vector<MeshVertex> vertices;
    std::vector<std::uint32_t> indices;
    const std::uint32_t per_ring = 4 * kCornerPoints;
    // The centre, then each outline from the inner end of the band outwards.
    vertices.push_back({(shape.min_x + shape.max_x) * 0.5f, (shape.min_y + shape.max_y) * 0.5f, color});
    for (int k = 0; k < kBlurRings; ++k) {
        const float u = float(k) / float(kBlurRings - 1);
        const float d = (u - 0.5f) * b;
        outline.clear();
        rounded_rect_outline(grow_rect(shape, d), std::max(r + d, 0.0f), outline);
        const Color32 c = fade_color_if(true, color, blurred_coverage(u));
        for (const Point& p : outline) vertices.push_back({p.x, p.y, c});
    }
    // The middle, inside the innermost outline, is one colour; under an
    // opaque fill of `rect` it would never show.
    const bool hidden = opaque_fill_follows && std::all_of(vertices.begin() + 1, vertices.begin() + 1 + per_ring,
                                                           [&](const MeshVertex& v) {
                                                               return signed_distance(Point{v.x, v.y}, rect,
                                                                                      corner_radius(radius)) <=
                                                                      -kOpaqueInset;
                                                           });
    if (!hidden) {
        for (std::uint32_t i = 0; i < per_ring; ++i) indices.insert(indices.end(), {0u, 1 + i, 1 + (i + 1) % per_ring});
    }
    for (int k = 0; k + 1 < kBlurRings; ++k) append_ring_quads(1 + k * per_ring, 1 + (k + 1) * per_ring, per_ring, indices);
    add_mesh(painter, vertices, indices);
}

}  // namespace

void paint_shadow(ImDrawList* painter, const Rect& rect, float radius, float offset_y, float blur, float spread,
                  Color32 color) {
    paint_shadow_mesh(painter, rect, radius, offset_y, blur, spread, color, false);
}

void paint_shadow_under_opaque(ImDrawList* painter, const Rect& rect, float radius, float offset_y, float blur,
                               float spread, Color32 color) {
    paint_shadow_mesh(painter, rect, radius, offset_y, blur, spread, color, true);
}

void paint_accent_glow(ImDrawList* painter, const Theme& theme, const Rect& rect, float radius, float strength) {
    if (strength <= 0.0f || theme.accent_glow <= 0.0f || is_dark_rgb(theme.accent_rgb)) return;
    const Color32 glow =
        scale_brightness(theme.contrast, color_with_alpha(theme.accent_rgb, strength * 0.55f * theme.accent_glow));
    paint_shadow(painter, rect, radius, 6.0f, 28.0f, 0.0f, glow);
}

}  // namespace nb
