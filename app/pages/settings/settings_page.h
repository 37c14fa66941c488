#pragma once
// The settings page: drawn for the Settings view.
#include "app/kit/ui.h"
#include "app/model/app.h"

namespace nb {

// Draws the page into `area`, the content rectangle. The frame has begun a
// borderless window over it: draw with ui.painter() and into child windows
// (scroll areas); the frame fades and moves all of that for the page
// transition afterwards, so the page itself ignores the transition.
void draw_settings_page(App& app, Ui& ui, const Rect& area);

}  // namespace nb
