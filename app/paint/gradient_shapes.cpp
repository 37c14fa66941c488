/*
 * Fills shapes by handing paint_gradient_shape a callback that draws the outline in opaque white,
 * along with the gradient's box, angle and two colours. The accent painters choose from
 * theme.accent_gradient between that route and a plain ImGui fill in one colour.
 */
#include "app/paint/gradient_shapes.h"

#include <imgui.h>

#include "app/look/gradients.h"
#include "app/look/theme.h"
#include "app/paint/shapes.h"

namespace nb {

namespace {

// All bits set, so it is opaque white in whichever order the channels are packed.
constexpr ImU32 kOpaqueWhite = 0xffffffff;

// The toolkit's framebuffer scale is the window's pixels per point.
float current_pixels_per_point() { return ImGui::GetCurrentContext() ? ImGui::GetIO().DisplayFramebufferScale.x : 1.0f; }

}  // namespace

void paint_gradient_rect(ImDrawList* painter, const Rect& rect, float radius, float angle_deg, Color32 c0, Color32 c1) {
    if (!rect.has_area()) return;
    const float r = corner_radius(radius);
    paint_gradient_shape(
        painter, current_pixels_per_point(),
        [&](ImDrawList* p) { p->AddRectFilled(ImVec2(rect.min_x, rect.min_y), ImVec2(rect.max_x, rect.max_y), kOpaqueWhite, r); },
        rect, angle_deg, c0, c1);
}

void paint_gradient_circle(ImDrawList* painter, float cx, float cy, float radius, Color32 c0, Color32 c1) {
    // The negated comparison turns away a NaN radius as well as zero and negative ones.
    if (!(radius > 0.0f)) return;
    paint_gradient_shape(
        painter, current_pixels_per_point(),
        [&](ImDrawList* p) { p->AddCircleFilled(ImVec2(cx, cy), radius, kOpaqueWhite); },
        Rect{cx - radius, cy - radius, cx + radius, cy + radius}, 135.0f, c0, c1);
}

void paint_accent_fill(ImDrawList* painter, const Theme& theme, const Rect& rect, float radius, float alpha) {
    // Both ends of the gradient are faded by the same alpha, so fading does not shift the balance
    // between accent and partner.
    const Color32 c0 = fade_color_if(true, theme.accent, alpha);
    if (theme.accent_gradient) {
        paint_gradient_rect(painter, rect, radius, 120.0f, c0, fade_color_if(true, theme.partner, alpha));
    } else if (painter && rect.has_area()) {
        // Unlike the gradient route, this one draws straight to the list, so it checks the painter
        // and the area itself.
        painter->AddRectFilled(ImVec2(rect.min_x, rect.min_y), ImVec2(rect.max_x, rect.max_y), c0.word(),
                               corner_radius(radius));
    }
}

void paint_accent_dot(ImDrawList* painter, const Theme& theme, float cx, float cy, float radius) {
    if (theme.accent_gradient) {
        paint_gradient_circle(painter, cx, cy, radius, theme.accent, theme.partner);
    } else if (painter) {
        painter->AddCircleFilled(ImVec2(cx, cy), radius, theme.accent.word());
    }
}

}  // namespace nb
