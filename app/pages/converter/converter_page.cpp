#include "app/pages/converter/converter_page.h"

#include "app/pages/page_title.h"

namespace nb {

void draw_converter_page(App& app, Ui& ui, const Rect& area) { draw_page_title(app, ui, area); }

}  // namespace nb
