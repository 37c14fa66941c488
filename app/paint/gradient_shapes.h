#pragma once
// Rounded rects and circles filled with a two-colour linear gradient, and
// the accent fills: plain accent, or accent to partner when the look asks
// for gradients.
#include "app/model/app_parts.h"
#include "app/model/look.h"

struct ImDrawList;

namespace nb {

// `rect` with corner radius `radius`, from c0 to c1 at `angle_deg` (CSS: 0
// up, 90 right, 180 down, 135 top-left to bottom-right).
void paint_gradient_rect(ImDrawList* painter, const Rect& rect, float radius, float angle_deg, Color32 c0, Color32 c1);

// A circle from c0 at its top left to c1 at its bottom right (135°).
void paint_gradient_circle(ImDrawList* painter, float cx, float cy, float radius, Color32 c0, Color32 c1);

// The rounded rect in the accent faded by `alpha`, or a 120° gradient to the
// partner in gradient accent mode.
void paint_accent_fill(ImDrawList* painter, const Theme& theme, const Rect& rect, float radius, float alpha);

// A filled circle in the accent, or accent to partner in gradient accent mode.
void paint_accent_dot(ImDrawList* painter, const Theme& theme, float cx, float cy, float radius);

}  // namespace nb
