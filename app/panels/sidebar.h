#pragma once
// The navigation column: the brand, the views, the categories and the
// collections with their counts (and the field that makes a new
// collection), and the Settings row at the bottom. Below 132 points of
// width setting it is an icon rail.
#include <cstdint>
#include <string>
#include <vector>

#include "app/kit/navigation.h"
#include "app/kit/ui.h"
#include "app/model/app.h"

namespace nb {

// Draws the sidebar into `rect` for this frame, inside a borderless window
// begun over `rect`. Clicks change the view and the category filter and ask
// for the list again.
void draw_sidebar(App& app, Ui& ui, const Rect& rect);

// ---- What the rows are and do (no drawing) ----

enum class SidebarRowKind { View, Category, Collection };

struct SidebarRow {
    SidebarRowKind kind = SidebarRowKind::View;
    std::string key;  // "view:All", "category:Foley", "collection:12"
    std::string label;
    std::int64_t count = 0;  // 0: no badge
    SidebarIcon icon;
    View view;             // View rows and Collection rows
    std::string category;  // Category rows
};

// The key of the row that is active: the category filter's row when one is
// set, else the collection's, else the view's ("view:Settings" matches no row).
std::string sidebar_active_key(const App& app);

// The rows of the scroll area, in order: the four views, then the categories
// and the collections of the sections that are open.
std::vector<SidebarRow> sidebar_rows(const App& app);

// What a click on the row does: the view and the category filter change and
// the list is asked for again.
void click_sidebar_row(App& app, const SidebarRow& row);

// Enter in the new collection's field: a name that is not blank after
// trimming is sent as a new collection. Gives whether a request went out.
bool create_collection(App& app, const std::string& typed);

// The sidebar is drawn as an icon rail for widths below this setting.
inline constexpr float kSidebarRailBelow = 132.0f;

}  // namespace nb
