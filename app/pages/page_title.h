#pragma once
// The page's title at the top left of its area, in the bold face at 28 pt.
#include "app/kit/ui.h"
#include "app/model/app.h"

namespace nb {

void draw_page_title(App& app, Ui& ui, const Rect& area);

}  // namespace nb
