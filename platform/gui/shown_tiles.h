#pragma once
// What each tile of the window last showed of a layer that is drawn at a
// resolution of its own and composed under the rest of the window. A slowly
// drifting scene changes every tile a little in every frame; comparing the
// layer's pixels with what a tile shows lets the tile wait until they have
// moved by more than a few levels, instead of composing the whole window for
// changes nobody can see. A tile is compared with what it shows, not with the
// frame before, so small steps add up and the picture never strays further.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace nb::gui {

// A layer's pixels as read back: RGBA, rows from the bottom.
struct LayerPixels {
    const std::uint8_t* rgba = nullptr;
    int width = 0, height = 0;
};

class ShownTiles {
public:
    // Every tile of a window of this size, in tiles of `tile` pixels, now
    // shows `layer` as it stands.
    void take_all(const LayerPixels& layer, int fb_width, int fb_height, int tile);
    // Whether the tiles of a window and a layer of these sizes are known.
    bool tracks(int layer_width, int layer_height, int fb_width, int fb_height, int tile) const;
    // Of the tiles flagged (row by row, from the top), unflags those whose
    // pixels in `layer` are all within `levels` of what they show; the tiles
    // left flagged are taken as showing `layer` from now on.
    void keep_differing(const LayerPixels& layer, int levels, std::vector<std::uint8_t>& flags);
    void forget() { blocks_.clear(); }

private:
    // The texels a tile's pixels are filtered from, with one more on each
    // side for rounding, and where their copy is kept.
    struct Block {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // [x0, x1) × [y0, y1), rows from the bottom
        std::size_t offset = 0;
    };
    void take(const LayerPixels& layer, const Block& b);
    bool within(const LayerPixels& layer, const Block& b, int levels) const;

    int fb_width_ = 0, fb_height_ = 0, tile_ = 0, layer_width_ = 0, layer_height_ = 0;
    std::vector<Block> blocks_;
    std::vector<std::uint8_t> shown_;
};

}  // namespace nb::gui
