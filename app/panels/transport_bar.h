#pragma once
// The transport bar of the current track.
#include "app/kit/ui.h"
#include "app/model/app.h"

namespace nb {

// Draws the bar into `rect`; `at_top` tells whether the layout put it at the
// top of the window. The frame calls it only while a current track exists,
// with a borderless window begun over `rect` (draw with ui.painter()).
void draw_transport_bar(App& app, Ui& ui, const Rect& rect, bool at_top);

}  // namespace nb
