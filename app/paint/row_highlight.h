#pragma once
// The highlight under the active row of a navigation list (the sidebar, the
// Settings screen's sections): an accent wash, a hairline and a glowing bar
// at the left edge.
#include "app/model/app_parts.h"
#include "app/model/look.h"

struct ImDrawList;

namespace nb {

// Paints the highlight on `row` at `opacity` (0..1).
void paint_active_row_highlight(ImDrawList* painter, const Theme& theme, const Rect& row, float opacity);

}  // namespace nb
