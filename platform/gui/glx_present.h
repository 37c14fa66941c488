#pragma once
// Shows parts of the back buffer in the window without swapping buffers, as
// the GL library's GLX_MESA_copy_sub_buffer does: the back buffer keeps its
// pixels, so the next frame may draw only what changes. After a swap the
// back buffer's pixels are undefined again.
#include <cstddef>
#include <vector>

#include "platform/gui/tile_hashes.h"

namespace nb::gui {

class PartPresenter {
public:
    // Looks the copy up for the current GLX context; false when there is none.
    bool init();
    bool available() const { return copy_ != nullptr; }
    // Copies these parts of the back buffer (y from the top) to the window.
    void show(const std::vector<PixelRect>& parts, int fb_height) const;

private:
    // Past this many parts one copy of their bounds costs less than a copy each.
    static constexpr std::size_t kMostParts = 16;
    void (*copy_)() = nullptr;  // glXCopySubBufferMESA
};

}  // namespace nb::gui
