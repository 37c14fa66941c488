// The gallery's painter sections.
#include "gallery.h"

namespace nb {

void gallery_paint_sections(std::vector<GallerySection>& out) { (void)out; }

}  // namespace nb
