#pragma once
// The library page's top band: title and count, the search box, the Import
// button with its menu, the duration and sort menus, the grid/list switch,
// and the chips row while a filter or a link is in the search box. The band
// is also the window's drag area.
#include <string_view>

#include "app/kit/ui.h"
#include "app/look/icons.h"
#include "app/model/app.h"

namespace nb {

// Draws the toolbar at the top of `rect` (the page) and gives its height.
float show_library_toolbar(App& app, Ui& ui, const Rect& rect);

// One two-line row of the Import menu: an icon tile, a title and a subtitle.
Response menu_action_row(Ui& ui, WidgetId id, Icon icon, std::string_view title, std::string_view subtitle);

}  // namespace nb
