#pragma once
// The navigation column: the brand, the views, the categories and the
// collections with their counts, and the Settings row.
#include "app/kit/ui.h"
#include "app/model/app.h"

namespace nb {

// Draws the sidebar into `rect` for this frame, inside a borderless window
// begun over `rect`. Clicks change the view and the category filter and ask
// for the list again.
void draw_sidebar(App& app, Ui& ui, const Rect& rect);

}  // namespace nb
