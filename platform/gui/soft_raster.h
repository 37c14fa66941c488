#pragma once
// Draws the toolkit's untextured triangles into an image on the processor,
// the way the renderer draws them: colours premultiplied, a vertex of alpha 0
// counting as no colour, each pixel taken at its centre, blended source over
// destination. What is drawn this way once can be shown again as one image.
#include <cstdint>

#include <imgui.h>

#include "platform/gui/image.h"

namespace nb::gui {

// Blends the triangles `indices[0..count)` of `vertices` over `target`, whose
// top-left pixel lies at (`origin_x`, `origin_y`) in the vertices' space.
// Texture coordinates are ignored: only flat shapes belong here.
void rasterize_flat_triangles(const ImDrawVert* vertices, const ImDrawIdx* indices, std::uint32_t count, int origin_x,
                              int origin_y, RgbaImage& target);

// The whole of `list` over `target`, when all of it is flat (every corner on
// the texel at `white_uv`) and unclipped; otherwise false, with nothing drawn.
bool rasterize_flat_draw_list(const ImDrawList& list, ImVec2 white_uv, int origin_x, int origin_y, RgbaImage& target);

}  // namespace nb::gui
