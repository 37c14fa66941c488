#pragma once
// Linear gradients as CSS writes them: the backdrop palette setting is the
// text of a "linear-gradient(...)", and every gradient the kit paints (over
// a rect, a rounded rect, a circle or any other shape) runs along the same
// CSS gradient line. Colours are premultiplied, so a gradient to transparent
// fades without a dark fringe.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/look/mesh.h"
#include "app/model/app_parts.h"
#include "app/model/look.h"

struct ImDrawList;

namespace nb {

struct GradientStop {
    float position = 0.0f;  // 0 at the start of the gradient line, 1 at its end
    Color32 color;          // opaque
    bool operator==(const GradientStop&) const = default;
};

struct LinearGradient {
    float angle = 180.0f;  // degrees: 0 points up, 90 right, 180 down
    std::vector<GradientStop> stops;  // at least two, in the order written
    bool operator==(const LinearGradient&) const = default;
};

// "linear-gradient(135deg, #0a0a0a 0%, #112240 100%)" (white space around it
// allowed). The angle must be given in "deg"; stops that do not parse are
// skipped; fewer than two stops give none.
std::optional<LinearGradient> parse_linear_gradient(std::string_view text);

// The next stop among the comma-separated `parts` from `*next` on: "#rrggbb
// p%" (further words ignored); parts that do not parse are skipped. Advances
// `*next` past what it read; none when the parts are used up.
std::optional<GradientStop> next_gradient_stop(std::span<const std::string_view> parts, std::size_t* next);

// Where (x, y) lies on the CSS gradient line of `bounds` at `angle_deg`:
// 0 where the line starts, 1 where it ends, clamped to 0..1.
float gradient_position(const Rect& bounds, float angle_deg, float x, float y);

// The mesh that fills `rect` with the stops at `angle_deg`: a pair of
// vertices across the line at position -1, at each stop and at 2, each pair
// a quad with the next; flat beyond the first and last stop.
struct GradientMesh {
    std::vector<MeshVertex> vertices;
    std::vector<std::uint32_t> indices;
};
GradientMesh linear_gradient_mesh(const Rect& rect, float angle_deg, std::span<const GradientStop> stops);

// Paints the gradient clipped to `rect`; nothing with fewer than two stops.
void paint_linear_gradient(ImDrawList* painter, const Rect& rect, float angle_deg,
                           std::span<const GradientStop> stops);

// Fills whatever `fill_white` adds to the painter (an opaque white shape,
// anti-aliased at `pixels_per_point`) with a two-colour gradient along the
// CSS line of `bounds`; the feathered edge keeps its softness.
void paint_gradient_shape(ImDrawList* painter, float pixels_per_point,
                          const std::function<void(ImDrawList*)>& fill_white, const Rect& bounds, float angle_deg,
                          Color32 c0, Color32 c1);

}  // namespace nb
