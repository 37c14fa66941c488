// The gallery's text sections.
#include "gallery.h"

namespace nb {

void gallery_text_sections(std::vector<GallerySection>& out) { (void)out; }

}  // namespace nb
