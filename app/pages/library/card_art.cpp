#include "app/pages/library/card_art.h"

#include <imgui.h>

#include <cmath>
#include <cstring>
#include <string>

#include "app/kit/draw.h"
#include "app/pages/library/card_paint.h"
#include "app/paint/glows.h"
#include "app/paint/gradient_shapes.h"
#include "platform/gui/gui_context.h"
#include "platform/gui/soft_raster.h"

namespace nb {

namespace {

using card_paint::black_byte;
using kit::faded;

// Everything the panel's pixels depend on, as the bytes of the cache's key.
struct ArtKey {
    float offset_x, offset_y, width, height, radius, fringe;
    std::uint32_t tint, glow, under, flags;
};

}  // namespace

void paint_card_art(ImDrawList* p, const Rect& art, float ra, Color32 tint, const CardColors& colors, float o) {
    paint_gradient_rect(p, art, ra, 160.0f, faded(tint, o), faded(colors.glow, o));
    paint_glow_clipped(p, art.min_x + 0.2f * art.width(), art.min_y + 4.0f, 0.55f * art.width(),
                       faded(faded(colors.tint, 0.7f), o), art, ra);
    paint_gradient_rect(p, art, ra, 180.0f, kTransparent, black_byte(71.0f * o));
}

bool paint_card_art_at_rest(gui::GuiContext& ctx, ImDrawList* p, const Rect& art, float ra, Color32 tint,
                            const CardColors& colors, Color32 under) {
    const ImGuiIO& io = ImGui::GetIO();
    if (!p || under.a != 255 || io.DisplayFramebufferScale.x != 1.0f || io.DisplayFramebufferScale.y != 1.0f)
        return false;
    gui::ImageCache* cache = ctx.painted_images();
    if (!cache) return false;
    // Whole pixels around the panel and its feathered edge.
    const int ox = int(std::floor(art.min_x)) - 1, oy = int(std::floor(art.min_y)) - 1;
    const int w = int(std::ceil(art.max_x)) + 1 - ox, h = int(std::ceil(art.max_y)) + 1 - oy;
    if (w <= 0 || h <= 0) return false;
    const ArtKey key_fields{art.min_x - float(ox), art.min_y - float(oy), art.width(), art.height(), ra,
                            p->_FringeScale,      tint.word(),          colors.glow.word(), under.word(),
                            std::uint32_t(p->Flags)};
    std::string key(sizeof key_fields + 4, '\0');
    std::memcpy(key.data(), "art:", 4);
    std::memcpy(key.data() + 4, &key_fields, sizeof key_fields);
    std::optional<gui::CachedImage> image = cache->find(key);
    if (!image) {
        // The panel drawn on its own, then blended pixel by pixel over the
        // card's colour as the renderer would blend it.
        ImDrawList scratch(ImGui::GetDrawListSharedData());
        scratch._ResetForNewFrame();
        scratch.Flags = p->Flags;
        scratch._FringeScale = p->_FringeScale;
        paint_card_art(&scratch, art, ra, tint, colors, 1.0f);
        gui::RgbaImage pixels{std::uint32_t(w), std::uint32_t(h), {}};
        pixels.pixels.resize(std::size_t(w) * std::size_t(h) * 4);
        for (std::size_t i = 0; i < pixels.pixels.size(); i += 4) {
            std::memcpy(&pixels.pixels[i], &under, 4);
        }
        gui::rasterize_flat_triangles(scratch.VtxBuffer.Data, scratch.IdxBuffer.Data,
                                      std::uint32_t(scratch.IdxBuffer.Size), ox, oy, pixels);
        // Where the panel left the card's colour as it was, the image leaves
        // the window as it is: the corners of the box lie outside the panel.
        for (std::size_t i = 0; i < pixels.pixels.size(); i += 4) {
            if (std::memcmp(&pixels.pixels[i], &under, 4) == 0) std::memset(&pixels.pixels[i], 0, 4);
        }
        image = cache->store(key, pixels);
        if (!image) return false;
    }
    p->AddImage(reinterpret_cast<ImTextureID>(std::intptr_t(image->texture)), ImVec2(float(ox), float(oy)),
                ImVec2(float(ox + w), float(oy + h)), ImVec2(image->u0, image->v0), ImVec2(image->u1, image->v1));
    return true;
}

}  // namespace nb
