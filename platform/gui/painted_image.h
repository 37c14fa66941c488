#pragma once
// Shapes that look the same frame after frame, painted once on the processor
// and shown from then on as one textured rectangle: the renderer then blends
// a single layer instead of every shape's triangles.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct ImDrawList;

namespace nb::gui {

struct GuiContext;

// New images painted in one frame at most; the rest are drawn as shapes
// until a later frame, so a page of new ones does not stall a frame.
inline constexpr int kImagesPaintedPerFrame = 8;

// Shows what `paint` draws within `min_x`..`max_y` (its anti-aliased edges
// included; flat shapes only) as one image, kept in `ctx`'s cache under `key` plus the place of
// the area within a pixel. With `under`, an opaque colour every pixel of the
// drawing lies on, the image keeps only the pixels the drawing changes.
// False, with nothing drawn, where that cannot be: no textures, a scaled
// framebuffer, a drawing the processor cannot copy, or this frame's new
// images used up.
bool paint_as_image(GuiContext& ctx, ImDrawList* painter, std::string key, float min_x, float min_y, float max_x,
                    float max_y, std::optional<std::uint32_t> under, const std::function<void(ImDrawList*)>& paint);

}  // namespace nb::gui
