#pragma once
// The page's title at the top left of its area, in the bold face at 28 pt.
#include "app/model/app.h"

namespace nb {
namespace gui {
struct GuiContext;
}

void draw_page_title(App& app, gui::GuiContext& ctx, const Rect& area);

}  // namespace nb
