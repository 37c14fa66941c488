/*
 * Paints the art panel as stacked translucent layers, either straight into the draw list or, for a
 * card at rest, through an image made by the same painter. The image is named by the values its
 * pixels depend on, so a change of size, radius or colour asks for a different one.
 */
#include "app/pages/library/card_art.h"

#include <string>

#include "app/kit/draw.h"
#include "app/pages/library/card_paint.h"
#include "app/paint/glows.h"
#include "app/paint/gradient_shapes.h"
#include "platform/gui/painted_image.h"

namespace nb {

namespace {

using card_paint::black_byte;
using kit::faded;

// What the panel's pixels depend on besides its place.
struct ArtKey {
    // All members are four bytes wide, which leaves no padding; stray bytes there would make equal
    // panels look different.
    float width, height, radius;
    std::uint32_t tint, colors_tint, glow;
};

}  // namespace

void paint_card_art(ImDrawList* p, const Rect& art, float ra, Color32 tint, const CardColors& colors, float o) {
    paint_gradient_rect(p, art, ra, 160.0f, faded(tint, o), faded(colors.glow, o));
    paint_glow_clipped(p, art.min_x + 0.2f * art.width(), art.min_y + 4.0f, 0.55f * art.width(),
                       faded(faded(colors.tint, 0.7f), o), art, ra);
    // Laid last, so it darkens gradient and glow alike. Opacity 0.5 gives 35.5, cut to alpha 35.
    paint_gradient_rect(p, art, ra, 180.0f, kTransparent, black_byte(71.0f * o));
}

bool paint_card_art_at_rest(gui::GuiContext& ctx, ImDrawList* p, const Rect& art, float ra, Color32 tint,
                            const CardColors& colors, Color32 under) {
    const ArtKey key{art.width(), art.height(), ra, tint.word(), colors.tint.word(), colors.glow.word()};
    std::string bytes = "card art:";
    bytes.append(reinterpret_cast<const char*>(&key), sizeof key);
    return gui::paint_as_image(ctx, p, std::move(bytes), art.min_x, art.min_y, art.max_x, art.max_y, under.word(),
                               [&](ImDrawList* q) { paint_card_art(q, art, ra, tint, colors, 1.0f); });
}

}  // namespace nb
