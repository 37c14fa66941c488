#pragma once
// The rasterised icons: every icon is drawn from SVG at the pixel size it is
// shown at and packed into shared textures (a page of 1024 × 1024 texels,
// more pages only when one is full), cached by icon and size.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace nb::gui {

struct AtlasSlot {
    std::uint32_t texture = 0;
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
};

struct TextureUploader {
    // Makes an empty page texture of the given size; gives its id.
    std::function<std::uint32_t(int width, int height)> create;
    // Writes premultiplied RGBA pixels into a region of a texture.
    std::function<void(std::uint32_t texture, int x, int y, int width, int height, const std::uint8_t* pixels)> update;
};

class IconAtlas {
public:
    static constexpr int kPageSize = 1024;

    explicit IconAtlas(TextureUploader uploader) : uploader_(std::move(uploader)) {}

    // The slot of icon `id` (whose SVG text is `svg`) at `pixels` × `pixels`;
    // rasterised and uploaded on first use. None when it cannot be drawn.
    std::optional<AtlasSlot> slot(int id, std::string_view svg, std::uint32_t pixels);

    std::size_t cached() const { return slots_.size(); }
    std::size_t pages() const { return pages_.size(); }
    int rasterizations() const { return rasterizations_; }

private:
    struct Page {
        std::uint32_t texture = 0;
        int shelf_y = 0;       // top of the current shelf
        int shelf_height = 0;  // tallest entry on it
        int cursor_x = 0;
    };
    std::optional<std::pair<int, std::pair<int, int>>> place(int size);

    TextureUploader uploader_;
    std::vector<Page> pages_;
    std::map<std::pair<int, std::uint32_t>, std::optional<AtlasSlot>> slots_;
    int rasterizations_ = 0;
};

}  // namespace nb::gui
