/*
 * Copies rectangles of the back buffer to the window through a GLX extension function, which init
 * looks up and show calls; until init succeeds, show does nothing.
 */
#include "platform/gui/glx_present.h"

#include <GL/glx.h>

#include <algorithm>
#include <cstring>

namespace nb::gui {

namespace {
using CopySubBuffer = void (*)(Display*, GLXDrawable, int, int, int, int);
}  // namespace

bool PartPresenter::init() {
    copy_ = nullptr;
    Display* display = glXGetCurrentDisplay();
    if (!display || !glXGetCurrentContext()) return false;
    const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
    if (!extensions || !std::strstr(extensions, "GLX_MESA_copy_sub_buffer")) return false;
    // The extension string is checked first because this lookup may return a non-null pointer even
    // for an unsupported function.
    copy_ = glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA"));
    return copy_ != nullptr;
}

void PartPresenter::show(const std::vector<PixelRect>& parts, int fb_height) const {
    if (!copy_) return;
    Display* display = glXGetCurrentDisplay();
    const GLXDrawable drawable = glXGetCurrentDrawable();
    if (!display || !drawable) return;
    const auto copy = reinterpret_cast<CopySubBuffer>(copy_);
    // GLX counts rows from the bottom: with fb_height 600, a part at y 16 of height 32 starts at
    // row 552.
    auto show_one = [&](const PixelRect& r) { copy(display, drawable, r.x, fb_height - r.y - r.height, r.width, r.height); };
    if (parts.size() <= kMostParts) {
        for (const PixelRect& r : parts) show_one(r);
        return;
    }
    int x0 = parts.front().x, y0 = parts.front().y, x1 = x0, y1 = y0;
    for (const PixelRect& r : parts) {
        x0 = std::min(x0, r.x);
        y0 = std::min(y0, r.y);
        x1 = std::max(x1, r.x + r.width);
        y1 = std::max(y1, r.y + r.height);
    }
    // The bounds also cover pixels between the parts, so those must be current in the back buffer
    // too.
    show_one({x0, y0, x1 - x0, y1 - y0});
}

}  // namespace nb::gui
