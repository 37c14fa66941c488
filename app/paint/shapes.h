#pragma once
// Geometry the painters share: rounded-rect outlines as point lists and the
// toolkit's radius of a corner.
#include <vector>

#include "app/model/app_parts.h"

namespace nb {

struct Point {
    float x = 0.0f;
    float y = 0.0f;
};

// Points per quarter circle of a rounded-rect outline.
inline constexpr int kCornerPoints = 8;

// The outline of `rect` with corner radius `radius` (clamped to half the
// shorter side), clockwise from the top-left corner's start, always
// 4 × kCornerPoints points so outlines of one rect at several sizes can be
// joined ring to ring. A rect with no size gives its centre repeated.
void rounded_rect_outline(const Rect& rect, float radius, std::vector<Point>& out);

// A corner radius as the toolkit takes it: rounded and clamped to 0..255.
float corner_radius(float radius);

// The rect grown by `by` on every side (shrunk when negative, never past its centre).
Rect grow_rect(const Rect& rect, float by);

}  // namespace nb
