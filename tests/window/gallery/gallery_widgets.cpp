// The gallery's widget sections: pill buttons, toggles, sliders, segmented
// controls, dropdowns, menus, text inputs and navigation widgets.
#include "gallery.h"

namespace nb {

void gallery_widget_sections(std::vector<GallerySection>& out) {
    // Widgets add their sections here, page "widgets":
    //   out.push_back({"widgets", "Pill buttons", draw_pill_buttons});
    (void)out;
}

}  // namespace nb
