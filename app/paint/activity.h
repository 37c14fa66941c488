#pragma once
// The painters that move on their own: the accent spinner, the shimmer of a
// loading placeholder and the bouncing bars of the now-playing glyph. They
// read the frame's input time and ask for the next frame on every call (the
// spinner for one a thirtieth of a second on).
#include "app/model/app_parts.h"
#include "app/model/look.h"

struct ImDrawList;

namespace nb {
namespace gui {
struct GuiContext;
}

// A ring in `track` with a quarter arc in `arc` running round it once every
// 0.72 s.
void paint_spinner_ring(gui::GuiContext& ctx, ImDrawList* painter, Color32 track, Color32 arc, float cx, float cy,
                        float size);

// A faint accent ring with a quarter arc running round it once every 0.72 s.
void paint_accent_spinner(gui::GuiContext& ctx, ImDrawList* painter, const Theme& theme, float cx, float cy, float size);

// A faint rounded box with a band of light sweeping across it every 1.6 s.
void paint_loading_shimmer(gui::GuiContext& ctx, ImDrawList* painter, float roundness, const Rect& rect);

// Three 2-px bars bouncing with a period of 0.76 × `speed` s, each 0.22 s
// behind the last; standing at 4.4 px when `speed` is 0 (motion off).
void paint_playing_bars(gui::GuiContext& ctx, ImDrawList* painter, float speed, const Rect& rect, Color32 color);

// The half-height of bar `index` at `time` (pure, for the tests).
float playing_bar_half_height(float speed, double time, int index);

}  // namespace nb
