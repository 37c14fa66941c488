// The gallery's painter sections: shadows and glows, gradients, and the
// painters that move on their own.
#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/look/gradients.h"
#include "app/look/theme.h"
#include "app/paint/activity.h"
#include "app/paint/glows.h"
#include "app/paint/gradient_shapes.h"
#include "app/paint/layers.h"
#include "app/paint/shadows.h"
#include "gallery.h"
#include "platform/gui/gui_context.h"

namespace nb {
namespace {

// Cell `i` of a grid of `cols` × `rows` over `body`, with a gap between cells.
Rect grid_cell(const Rect& body, int i, int cols, int rows, float gap = 14.0f) {
    // The gaps lie between cells, not around them, so there is one fewer than there are columns. A
    // body 400 px wide with 2 columns and a gap of 14 gives cells of (400 - 14) / 2 = 193 px, the
    // second starting at 207.
    const float w = (body.width() - gap * float(cols - 1)) / float(cols);
    const float h = (body.height() - gap * float(rows - 1)) / float(rows);
    // Cells fill row by row: in 2 columns, cell 3 is column 3 % 2 = 1 and row 3 / 2 = 1.
    const float x = body.min_x + float(i % cols) * (w + gap);
    const float y = body.min_y + float(i / cols) * (h + gap);
    return Rect{x, y, x + w, y + h};
}

// The amount comes off all four sides, so 18 makes the width and the height 36 px smaller.
Rect inset(const Rect& r, float by) { return Rect{r.min_x + by, r.min_y + by, r.max_x - by, r.max_y - by}; }

float mid_x(const Rect& r) { return (r.min_x + r.max_x) * 0.5f; }
float mid_y(const Rect& r) { return (r.min_y + r.max_y) * 0.5f; }

// Shapes added later cover earlier ones, so callers paint a shadow or glow before the card that
// lies on it.
void card(ImDrawList* painter, const Theme& theme, const Rect& r, float radius) {
    painter->AddRectFilled(ImVec2(r.min_x, r.min_y), ImVec2(r.max_x, r.max_y), theme.surface3.word(), radius);
}

// Fills a grid of 2 by 3 cells. The insets leave room around the cards for shadows and glows,
// which reach past the card's edge.
void draw_shadows_and_glows(Gallery& g, const Rect& area) {
    const Rect body = gallery_section_body(g, area, "Shadows and glows");
    ImDrawList* painter = gallery_painter();
    const Theme& theme = g.app.theme;
    const float radius = 12.0f * theme.roundness;
    // A card on its shadow, one on the accent glow, one with both.
    const Rect a = inset(grid_cell(body, 0, 2, 3), 18);
    paint_shadow(painter, a, radius, 10, 34, 0, color_with_alpha(kBlack, 0.6f));
    card(painter, theme, a, radius);
    const Rect b = inset(grid_cell(body, 1, 2, 3), 18);
    paint_accent_glow(painter, theme, b, radius, 1.0f);
    card(painter, theme, b, radius);
    // 8 px under the card's bottom edge, within the 18 px inset, so it samples the glow and not
    // the card.
    gallery_probe(g, "glow-below", mid_x(b), b.max_y + 8);
    // A spread shadow in a colour of its own.
    const Rect c = inset(grid_cell(body, 2, 2, 3), 24);
    paint_shadow(painter, c, radius, 0, 18, 6, color_with_alpha(Rgb{0xff, 0x45, 0x6c}, 0.45f));
    card(painter, theme, c, radius);
    // Radial glows: free, and squeezed into a rounded card.
    const Rect d = grid_cell(body, 3, 2, 3);
    // Half the cell's shorter side as radius keeps the free glow inside its cell.
    paint_radial_glow(painter, mid_x(d), mid_y(d), std::min(d.width(), d.height()) * 0.5f,
                      color_with_alpha(theme.accent_rgb, 0.9f));
    gallery_probe(g, "radial-glow-centre", mid_x(d), mid_y(d));
    const Rect e = inset(grid_cell(body, 4, 2, 3), 10);
    card(painter, theme, e, radius);
    // The centre sits 10 px in from the card's top left corner while the radius is 0.8 of its
    // width, so the glow would spill over the left edge without the clip to e.
    paint_glow_clipped(painter, e.min_x + 10, e.min_y + 10, e.width() * 0.8f, color_with_alpha(theme.partner_rgb, 0.8f),
                       e, radius);
    gallery_probe(g, "clipped-glow-outside", e.max_x + 4, e.min_y + 10);
    // A card painted, then moved into an entrance pose: scaled down and lowered.
    const Rect f = inset(grid_cell(body, 5, 2, 3), 18);
    // Taken before the shadow is painted, so that the shadow and the card both move and the shapes
    // of the earlier cells stay where they are.
    const std::size_t mark = layer_shape_count(painter);
    paint_shadow(painter, f, radius, 6, 22, 0, color_with_alpha(kBlack, 0.5f));
    card(painter, theme, f, radius);
    const float s = 0.8f;
    // Scaling alone would pull the card towards the origin; adding mid * (1 - s) keeps its centre
    // in place. With s = 0.8 and a centre at 100, 80 + 20 gives 100 again. The extra 12 then
    // lowers the card.
    transform_shapes_since(painter, mark, ShapeTransform{s, mid_x(f) * (1 - s), mid_y(f) * (1 - s) + 12});
}

void draw_gradients(Gallery& g, const Rect& area) {
    const Rect body = gallery_section_body(g, area, "Gradients");
    ImDrawList* painter = gallery_painter();
    const Theme& theme = g.app.theme;
    const Color32 red{255, 69, 58, 255}, blue{10, 132, 255, 255};
    const float radius = 10.0f * theme.roundness;
    const float angles[] = {0, 90, 135, 180};
    for (int i = 0; i < 4; ++i) {
        const Rect r = inset(grid_cell(body, i, 2, 4), 6);
        paint_gradient_rect(painter, r, radius, angles[i], red, blue);
        // The four probes sit 4 px inside the middle of each side, away from the rounded corners.
        // The angle is part of the name, as in "gradient-90-min".
        gallery_probe(g, "gradient-" + std::to_string(int(angles[i])) + "-min", r.min_x + 4, r.min_y + r.height() * 0.5f);
        gallery_probe(g, "gradient-" + std::to_string(int(angles[i])) + "-max", r.max_x - 4, r.min_y + r.height() * 0.5f);
        gallery_probe(g, "gradient-" + std::to_string(int(angles[i])) + "-top", mid_x(r), r.min_y + 4);
        gallery_probe(g, "gradient-" + std::to_string(int(angles[i])) + "-bottom", mid_x(r), r.max_y - 4);
    }
    // White to transparent over a light ground: premultiplied, the fade never darkens.
    const Rect light = inset(grid_cell(body, 4, 2, 4), 6);
    // An opaque grey of 200 in each channel; with equal channels the byte order of the packed
    // colour does not matter.
    painter->AddRectFilled(ImVec2(light.min_x, light.min_y), ImVec2(light.max_x, light.max_y), 0xffc8c8c8);
    const Rect fade = inset(light, 8);
    paint_gradient_rect(painter, fade, radius, 90, Color32{255, 255, 255, 255}, Color32{});
    // The fade is inset by 8 px, so 3 px from the edge is still bare ground, the reference for the
    // two probes below.
    gallery_probe(g, "fade-light-ground", light.max_x - 3, mid_y(light));
    gallery_probe(g, "fade-middle", mid_x(fade), mid_y(fade));
    gallery_probe(g, "fade-end", fade.max_x - 2, mid_y(fade));
    // A circle and the accent fills.
    const Rect dots = inset(grid_cell(body, 5, 2, 4), 6);
    // Sizes the circle and the dot so that the fill still has room beside them. With dots 180 by
    // 40 px, r is min(30, 20) - 2 = 18: the circle ends at 36, the dot spans 44 to 80 and the fill
    // starts at 88, leaving 8 px between them.
    const float r = std::min(dots.width() / 6.0f, dots.height() / 2.0f) - 2;
    paint_gradient_circle(painter, dots.min_x + r, mid_y(dots), r, red, blue);
    paint_accent_dot(painter, theme, dots.min_x + 3 * r + 8, mid_y(dots), r);
    paint_accent_fill(painter, theme, Rect{dots.min_x + 4 * r + 16, dots.min_y, dots.max_x, dots.max_y}, radius, 1.0f);
    // The backdrop palettes as the settings write them.
    const char* palettes[] = {"linear-gradient(135deg, #0a0a0a 0%, #0d1117 30%, #0a192f 60%, #112240 100%)",
                              "linear-gradient(90deg, #ff453a 0%, #ffd60a 50%, #30d158 100%)"};
    for (int i = 0; i < 2; ++i) {
        const Rect p = inset(grid_cell(body, 6 + i, 2, 4), 6);
        // A text that does not parse leaves its cell unpainted, but its probes are logged all the
        // same.
        if (auto gradient = parse_linear_gradient(palettes[i])) paint_linear_gradient(painter, p, gradient->angle, gradient->stops);
        gallery_probe(g, "palette-" + std::to_string(i) + "-left", p.min_x + 2, mid_y(p));
        gallery_probe(g, "palette-" + std::to_string(i) + "-middle", mid_x(p), mid_y(p));
        gallery_probe(g, "palette-" + std::to_string(i) + "-right", p.max_x - 2, mid_y(p));
    }
}

void draw_activity(Gallery& g, const Rect& area) {
    const Rect body = gallery_section_body(g, area, "Spinner, shimmer and playing bars");
    ImDrawList* painter = gallery_painter();
    const Theme& theme = g.app.theme;
    const Rect spin = grid_cell(body, 0, 2, 3);
    // The moving painters get the context, whose time the gallery sets to the frame number over
    // 60.
    paint_accent_spinner(g.ctx, painter, theme, mid_x(spin), mid_y(spin), 36);
    paint_accent_spinner(g.ctx, painter, theme, mid_x(spin) + 50, mid_y(spin), 18);
    const Rect bars = grid_cell(body, 1, 2, 3);
    for (int i = 0; i < 4; ++i) {
        const float x = bars.min_x + 20 + 30 * float(i);
        // The fourth set gets a speed of 0 and the muted text colour, to show the bars at rest
        // beside three that follow the theme's motion speed.
        paint_playing_bars(g.ctx, painter, i == 3 ? 0.0f : theme.motion_speed, Rect{x, mid_y(bars) - 8, x + 10, mid_y(bars) + 8},
                           i == 3 ? theme.text3 : theme.accent);
    }
    // Cells 0 and 1 hold the spinners and the bars; the shimmers take the four that are left.
    for (int i = 2; i < 6; ++i) paint_loading_shimmer(g.ctx, painter, theme.roundness, inset(grid_cell(body, i, 2, 3), 8));
}

}  // namespace

void gallery_paint_sections(std::vector<GallerySection>& out) {
    // The first value is the page name that create_gallery compares with NB_GALLERY, so it must be
    // one of the names it accepts.
    out.push_back({"paint", "Shadows and glows", draw_shadows_and_glows});
    out.push_back({"paint", "Gradients", draw_gradients});
    out.push_back({"paint", "Spinner, shimmer and playing bars", draw_activity});
}

}  // namespace nb
