#pragma once
// Radial glows: a disc fading from its colour at the centre to nothing at
// its radius, free or squeezed into a rounded rect (flattened against the
// edge rather than cut).
#include "app/model/app_parts.h"
#include "app/model/look.h"
#include "app/paint/shapes.h"

struct ImDrawList;

namespace nb {

void paint_radial_glow(ImDrawList* painter, float cx, float cy, float radius, Color32 color);

void paint_glow_clipped(ImDrawList* painter, float cx, float cy, float radius, Color32 color, const Rect& clamp_rect,
                        float clamp_radius);

// The nearest point to (x, y) inside the rect with corner radius `radius`
// (at most half of either side).
Point clamp_to_rounded_rect(float x, float y, const Rect& rect, float radius);

}  // namespace nb
