/*
 * Builds rounded-rect outlines as points, and normalises the radii and sizes used with them. The
 * fixed point count and order let outlines of different sizes be paired by index.
 */
#include "app/paint/shapes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace nb {

void rounded_rect_outline(const Rect& rect, float radius, std::vector<Point>& out) {
    const float w = std::max(rect.width(), 0.0f), h = std::max(rect.height(), 0.0f);
    const float r = std::clamp(radius, 0.0f, std::min(w, h) * 0.5f);
    // Corner centres clockwise from the top left, each with its quarter's start angle.
    const Point centres[4] = {{rect.min_x + r, rect.min_y + r},
                              {rect.max_x - r, rect.min_y + r},
                              {rect.max_x - r, rect.max_y - r},
                              {rect.min_x + r, rect.max_y - r}};
    constexpr float kPi = std::numbers::pi_v<float>;
    for (int c = 0; c < 4; ++c) {
        // With y pointing down, growing angles run clockwise; the first corner goes from its left
        // end to its top.
        const float start = kPi + c * kPi * 0.5f;
        for (int i = 0; i < kCornerPoints; ++i) {
            // Dividing by one less than the count puts points on both ends of the quarter, so
            // straight sides run between neighbouring corners.
            const float a = start + kPi * 0.5f * float(i) / float(kCornerPoints - 1);
            out.push_back({centres[c].x + r * std::cos(a), centres[c].y + r * std::sin(a)});
        }
    }
}

float corner_radius(float radius) { return std::clamp(std::round(radius), 0.0f, 255.0f); }

Rect grow_rect(const Rect& rect, float by) {
    const float cx = (rect.min_x + rect.max_x) * 0.5f, cy = (rect.min_y + rect.max_y) * 0.5f;
    // A side from 0 to 10 shrunk by 8 collapses to 5 and 5 rather than turning inside out.
    return Rect{std::min(rect.min_x - by, cx), std::min(rect.min_y - by, cy), std::max(rect.max_x + by, cx),
                std::max(rect.max_y + by, cy)};
}

}  // namespace nb
