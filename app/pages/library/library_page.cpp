#include "app/pages/library/library_page.h"

#include "app/pages/page_title.h"

namespace nb {

void draw_library_page(App& app, Ui& ui, const Rect& area) { draw_page_title(app, ui, area); }

}  // namespace nb
