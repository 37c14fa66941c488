#pragma once
// The drawn part of the window's frame: the backdrop, the content panel, the
// page of the current view with its transition, the sidebar and the
// transport bar, each in the rectangle the window layout gives it.
#include "app/layout/page_layout.h"
#include "app/kit/ui.h"
#include "app/model/app.h"

namespace nb {

// The window's rectangle in points.
Rect window_rect();

// Lays the window out for this frame (and stores the content rectangle in
// the App), paints the content panel and draws the page, the sidebar and the
// transport bar. Asks for the next frame while the page transition runs.
WindowLayout draw_window_frame(App& app, Ui& ui);

}  // namespace nb
