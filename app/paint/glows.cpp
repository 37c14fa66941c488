/*
 * Builds a glow as a triangle mesh whose vertex colours fade ring by ring, leaving the blend
 * between rings to the renderer. Both painters share glow_mesh; the clipped one then moves each
 * vertex outside the rounded rect to its edge before the mesh is drawn, keeping the vertex's
 * colour.
 */
#include "app/paint/glows.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "app/look/mesh.h"
#include "app/look/theme.h"

namespace nb {

namespace {

struct GlowStop {
    float radius;  // fraction of the glow's radius
    float fade;    // fraction of the colour
};

constexpr GlowStop kRadialStops[] = {{0.45f, 0.55f}, {0.75f, 0.18f}, {1.0f, 0.0f}};
constexpr GlowStop kClippedStops[] = {{0.2f, 0.85f}, {0.45f, 0.55f}, {0.75f, 0.18f}, {1.0f, 0.0f}};

// A centre vertex and one ring of `segments` vertices per stop; the fan and
// the quads between rings.
void glow_mesh(float cx, float cy, float radius, Color32 color, std::span<const GlowStop> stops, std::uint32_t segments,
               std::vector<MeshVertex>& vertices, std::vector<std::uint32_t>& indices) {
    // Both lists must come in empty, because the indices below take the centre as vertex 0. Vertex
    // k of ring n is then 1 + n × segments + k.
    vertices.push_back({cx, cy, color});
    for (const GlowStop& stop : stops) {
        const Color32 c = fade_color_if(true, color, stop.fade);
        for (std::uint32_t k = 0; k < segments; ++k) {
            const float a = 2.0f * std::numbers::pi_v<float> * float(k) / float(segments);
            vertices.push_back({cx + std::cos(a) * radius * stop.radius, cy + std::sin(a) * radius * stop.radius, c});
        }
    }
    // The modulo closes the fan: with 40 segments the last triangle is 0, 40, 1.
    for (std::uint32_t k = 0; k < segments; ++k) indices.insert(indices.end(), {0u, 1 + k, 1 + (k + 1) % segments});
    for (std::uint32_t ring = 0; ring + 1 < stops.size(); ++ring)
        append_ring_quads(1 + ring * segments, 1 + (ring + 1) * segments, segments, indices);
}

}  // namespace

void paint_radial_glow(ImDrawList* painter, float cx, float cy, float radius, Color32 color) {
    std::vector<MeshVertex> vertices;
    std::vector<std::uint32_t> indices;
    glow_mesh(cx, cy, radius, color, kRadialStops, 40, vertices, indices);
    add_mesh(painter, vertices, indices);
}

void paint_glow_clipped(ImDrawList* painter, float cx, float cy, float radius, Color32 color, const Rect& clamp_rect,
                        float clamp_radius) {
    std::vector<MeshVertex> vertices;
    std::vector<std::uint32_t> indices;
    glow_mesh(cx, cy, radius, color, kClippedStops, 64, vertices, indices);
    // Moving the vertices squeezes the triangles between them, so the fade is compressed against
    // the edge.
    for (MeshVertex& v : vertices) {
        const Point p = clamp_to_rounded_rect(v.x, v.y, clamp_rect, clamp_radius);
        v.x = p.x;
        v.y = p.y;
    }
    add_mesh(painter, vertices, indices);
}

Point clamp_to_rounded_rect(float x, float y, const Rect& rect, float radius) {
    // Never std::clamp: a rect without area must not be undefined behaviour.
    auto clampf = [](float v, float lo, float hi) { return std::min(std::max(v, lo), hi); };
    // fmin skips a NaN side, as the radius rule asks.
    const float r = std::max(0.0f, std::fmin(std::fmin(radius, rect.width() * 0.5f), rect.height() * 0.5f));
    const Point p{clampf(x, rect.min_x, rect.max_x), clampf(y, rect.min_y, rect.max_y)};
    // q is p held inside the rect shrunk by r, so in a corner it is the centre of the corner's arc
    // and elsewhere p lies within r of it.
    const Point q{clampf(p.x, rect.min_x + r, rect.max_x - r), clampf(p.y, rect.min_y + r, rect.max_y - r)};
    const float d = std::hypot(p.x - q.x, p.y - q.y);
    // Pulls p onto the arc. In a 100 × 100 rect with r = 20, (120, 120) becomes p = (100, 100), q
    // = (80, 80), d = 28.3, and ends at (94.1, 94.1). As r is at least 0, d is above 0 here.
    if (d > r) return Point{q.x + (p.x - q.x) * r / d, q.y + (p.y - q.y) * r / d};
    return p;
}

}  // namespace nb
