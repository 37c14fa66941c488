// The gallery's effect particles.
#include "gallery.h"

namespace nb {

void gallery_particle_sections(std::vector<GallerySection>& out) { (void)out; }

}  // namespace nb
