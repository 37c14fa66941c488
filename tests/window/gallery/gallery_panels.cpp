// The gallery's panel, notice and empty-state sections.
#include "gallery.h"

namespace nb {

void gallery_panel_sections(std::vector<GallerySection>& out) { (void)out; }

}  // namespace nb
