/*
 * Packs square icons into shared texture pages and remembers the outcome for each pair of id and
 * pixel size. slot() answers from the cache when it can; otherwise it rasterises the SVG, has
 * place() reserve a square on a page, uploads the pixels there and turns the position into texture
 * coordinates from 0 to 1. Space is handed out in shelves from left to right and is not given
 * back.
 */
#include "platform/gui/icon_atlas.h"

#include <cstdio>

#include "platform/gui/image.h"

namespace nb::gui {

namespace {
constexpr int kPadding = 1;  // keeps linear filtering from bleeding between icons
}

std::optional<std::pair<int, std::pair<int, int>>> IconAtlas::place(int size) {
    const int need = size + kPadding;
    if (need > kPageSize) return std::nullopt;
    for (int i = 0; i < int(pages_.size()); ++i) {
        Page& p = pages_[i];
        // With 32 pixel icons each takes 33 texels, so 31 fill a shelf up to 1023 and the 32nd
        // starts the next one.
        if (p.cursor_x + need > kPageSize) {  // next shelf
            p.shelf_y += p.shelf_height;
            p.shelf_height = 0;
            p.cursor_x = 0;
        }
        if (p.shelf_y + need <= kPageSize) {
            const int x = p.cursor_x, y = p.shelf_y;
            p.cursor_x += need;
            if (need > p.shelf_height) p.shelf_height = need;
            return std::make_pair(i, std::make_pair(x, y));
        }
    }
    Page page;
    page.texture = uploader_.create ? uploader_.create(kPageSize, kPageSize) : 0;
    page.cursor_x = need;
    page.shelf_height = need;
    pages_.push_back(page);
    return std::make_pair(int(pages_.size()) - 1, std::make_pair(0, 0));
}

std::optional<AtlasSlot> IconAtlas::slot(int id, std::string_view svg, std::uint32_t pixels) {
    const auto key = std::make_pair(id, pixels);
    if (auto it = slots_.find(key); it != slots_.end()) return it->second;
    std::optional<AtlasSlot> out;
    ++rasterizations_;
    auto image = rasterize_svg(svg, pixels);
    if (!image) {
        std::fprintf(stderr, "icon could not be drawn: %s\n", image.error().c_str());
    } else if (auto where = place(int(pixels))) {
        const auto [page, xy] = *where;
        const auto [x, y] = xy;
        const std::uint32_t texture = pages_[page].texture;
        if (uploader_.update) uploader_.update(texture, x, y, int(pixels), int(pixels), image->pixels.data());
        const float inv = 1.0f / float(kPageSize);
        out = AtlasSlot{texture, x * inv, y * inv, (x + float(pixels)) * inv, (y + float(pixels)) * inv};
    }
    // A failure is stored too, so an icon that cannot be drawn is reported once and not rasterised
    // again every frame.
    slots_.emplace(key, out);
    return out;
}

}  // namespace nb::gui
