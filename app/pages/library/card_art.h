#pragma once
// The art panel of a sound card: a gradient of the card's colours, a soft
// glow at its top left and a darkening towards its foot. A card at rest
// shows the same panel frame after frame, so it is painted once into an
// image and shown from there while it stays the same.
#include "app/look/theme.h"
#include "app/model/app_parts.h"
#include "app/model/look.h"

struct ImDrawList;

namespace nb {
namespace gui {
struct GuiContext;
}

// The panel's layers, drawn as shapes; `tint` is the card's tint of the moment.
void paint_card_art(ImDrawList* painter, const Rect& art, float radius, Color32 tint, const CardColors& colors,
                    float opacity);

// The same panel at full opacity over a card filled with the opaque colour
// `under`, shown from the painted images of `ctx`; false, with nothing
// painted, where that cannot be (no textures, a scaled framebuffer, this
// frame's new images used up).
bool paint_card_art_at_rest(gui::GuiContext& ctx, ImDrawList* painter, const Rect& art, float radius, Color32 tint,
                            const CardColors& colors, Color32 under);

}  // namespace nb
