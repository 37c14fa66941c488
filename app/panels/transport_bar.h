#pragma once
// The transport bar of the current track.
#include "app/model/app.h"

namespace nb {
namespace gui {
struct GuiContext;
}

// Draws the bar into `rect`; `at_top` tells whether the layout put it at the
// top of the window. The frame calls it only while a current track exists,
// with a borderless window begun over `rect` (draw into
// ImGui::GetWindowDrawList()).
void draw_transport_bar(App& app, gui::GuiContext& ctx, const Rect& rect, bool at_top);

}  // namespace nb
