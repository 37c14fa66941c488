/*
 * Draws flat shapes into pixels once and afterwards shows them as one textured rectangle. On a
 * cache miss the caller's drawing runs into a scratch list, which is rasterized and stored. The
 * painter's own list is touched only by the last step, so after a false result the caller can
 * still draw the shapes there itself.
 */
#include "platform/gui/painted_image.h"

#include <imgui.h>

#include <cmath>
#include <cstring>

#include "platform/gui/gui_context.h"
#include "platform/gui/soft_raster.h"

namespace nb::gui {

bool paint_as_image(GuiContext& ctx, ImDrawList* painter, std::string key, float min_x, float min_y, float max_x,
                    float max_y, std::optional<std::uint32_t> under, const std::function<void(ImDrawList*)>& paint) {
    if (!painter || !ImGui::GetCurrentContext()) return false;
    const ImGuiIO& io = ImGui::GetIO();
    if (io.DisplayFramebufferScale.x != 1.0f || io.DisplayFramebufferScale.y != 1.0f) return false;
    if (under && (*under >> 24) != 0xFF) return false;
    // Whole pixels around the area and its feathered edges.
    const int ox = int(std::floor(min_x)) - 1, oy = int(std::floor(min_y)) - 1;
    // An area from 10.25 to 20.5 starts at pixel 9 and is 13 pixels wide.
    const int w = int(std::ceil(max_x)) + 1 - ox, h = int(std::ceil(max_y)) + 1 - oy;
    if (w <= 0 || h <= 0) return false;
    // What the pixels depend on besides the caller's key.
    const struct {
        float fx, fy, fringe;
        std::uint32_t flags, under;
    } context{min_x - float(ox), min_y - float(oy), painter->_FringeScale, std::uint32_t(painter->Flags),
              under.value_or(0)};
    // The fields fill 20 bytes without padding, so equal values give equal keys. Neither the
    // whole-pixel place nor the size goes in: a moved shape finds its image again, but the
    // caller's key must tell sizes apart.
    key.append(reinterpret_cast<const char*>(&context), sizeof context);
    ImageCache* cache = ctx.painted_images();
    if (!cache) return false;
    std::optional<CachedImage> image = cache->find(key);
    if (!image) {
        if (!cache->may_paint(ctx.frame, kImagesPaintedPerFrame)) return false;
        ImDrawList scratch(ImGui::GetDrawListSharedData());
        scratch._ResetForNewFrame();
        scratch.Flags = painter->Flags;
        scratch._FringeScale = painter->_FringeScale;
        // The painter's clip is not copied, so a partly hidden shape is still cached whole.
        scratch.PushClipRectFullScreen();
        scratch.PushTextureID(painter->_CmdHeader.TextureId);
        paint(&scratch);
        RgbaImage pixels{std::uint32_t(w), std::uint32_t(h), std::vector<std::uint8_t>(std::size_t(w) * h * 4, 0)};
        // Soft edges must blend with the real colour below them, so it fills the image before the
        // shapes go in.
        if (under) {
            for (std::size_t i = 0; i < pixels.pixels.size(); i += 4) std::memcpy(&pixels.pixels[i], &*under, 4);
        }
        if (!rasterize_flat_draw_list(scratch, io.Fonts->TexUvWhitePixel, ox, oy, pixels)) return false;
        if (under) {
            // Where the drawing left the colour under it as it was, the image
            // leaves the window as it is.
            for (std::size_t i = 0; i < pixels.pixels.size(); i += 4) {
                if (std::memcmp(&pixels.pixels[i], &*under, 4) == 0) std::memset(&pixels.pixels[i], 0, 4);
            }
        }
        image = cache->store(key, pixels);
        if (!image) return false;
    }
    painter->AddImage(reinterpret_cast<ImTextureID>(std::intptr_t(image->texture)), ImVec2(float(ox), float(oy)),
                      ImVec2(float(ox + w), float(oy + h)), ImVec2(image->u0, image->v0), ImVec2(image->u1, image->v1));
    return true;
}

}  // namespace nb::gui
