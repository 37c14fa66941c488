#pragma once
// The body of the library page once there are sounds to show: the list
// (column header and rows) when the viewMode setting is "list", otherwise the
// grid of sound cards. Only the visible rows are built each frame.
#include "app/kit/ui.h"
#include "app/model/app.h"

namespace nb {

// Draws the grid or the list into `area` (the page's body below the toolbar
// and the import panels) in a scroll area of its own, one per mode, each
// keeping its offset. Keeps `grid_columns` (1 in the list), draws the
// keyboard selection and consumes `scroll_to_selection` by bringing the
// selected sound into view.
void draw_sound_views(App& app, Ui& ui, const Rect& area);

}  // namespace nb
