/*
 * Marks a place in an ImGui draw list by its vertex count and later rewrites, in place, the
 * positions of the vertices added after it.
 */
#include "app/paint/layers.h"

#include <imgui.h>

namespace nb {

std::size_t layer_shape_count(const ImDrawList* painter) { return painter ? std::size_t(painter->VtxBuffer.Size) : 0; }

void transform_shapes_since(ImDrawList* painter, std::size_t mark, const ShapeTransform& t) {
    if (!painter || (t.scale == 1.0f && t.dx == 0.0f && t.dy == 0.0f)) return;
    for (int i = int(mark); i < painter->VtxBuffer.Size; ++i) {
        ImVec2& p = painter->VtxBuffer[i].pos;
        // The scale works about the origin: to hold x = 100 still at scale 0.5, dx must be 50.
        p = ImVec2(p.x * t.scale + t.dx, p.y * t.scale + t.dy);
    }
}

}  // namespace nb
