/*
 * Keeps a copy of the layer pixels behind each window tile and decides which flagged tiles have
 * moved far enough from that copy to need drawing. take_all() lays out the blocks and copies all
 * of them. Later, keep_differing() compares flagged blocks and recopies those that differ. Both
 * rely on the sizes recorded by take_all(), so tracks() should hold for the layer and window
 * before keep_differing() is called.
 */
#include "platform/gui/shown_tiles.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nb::gui {

namespace {

// The texels [first, last] that linear filtering reads for the pixels
// [from, to) of a window `size` pixels across drawn from a layer `texels`
// across, widened by one on each side.
void texel_span(int from, int to, int size, int texels, int& first, int& end) {
    // Pixel centres are mapped to texel centres. With 100 pixels over 50 texels, pixels [10, 20)
    // map to 4.75 through 9.25, which gives first = 3 and end = 12 before clamping.
    const double s = double(texels) / double(size);
    first = int(std::floor((double(from) + 0.5) * s - 0.5)) - 1;
    end = int(std::floor((double(to) - 0.5) * s - 0.5)) + 3;
    first = std::clamp(first, 0, texels);
    // Using first as the lower bound keeps the span from having a negative length.
    end = std::clamp(end, first, texels);
}

}  // namespace

bool ShownTiles::tracks(int layer_width, int layer_height, int fb_width, int fb_height, int tile) const {
    return !blocks_.empty() && fb_width == fb_width_ && fb_height == fb_height_ && tile == tile_ &&
           layer_width == layer_width_ && layer_height == layer_height_;
}

void ShownTiles::take_all(const LayerPixels& layer, int fb_width, int fb_height, int tile) {
    blocks_.clear();
    fb_width_ = fb_width;
    fb_height_ = fb_height;
    tile_ = std::max(1, tile);
    layer_width_ = layer.width;
    layer_height_ = layer.height;
    // The blocks are already cleared here, so after unusable input tracks() answers false.
    if (fb_width <= 0 || fb_height <= 0 || !layer.rgba || layer.width <= 0 || layer.height <= 0) return;
    const int columns = (fb_width + tile_ - 1) / tile_;
    const int rows = (fb_height + tile_ - 1) / tile_;
    std::size_t size = 0;
    blocks_.reserve(std::size_t(columns) * std::size_t(rows));
    for (int r = 0; r < rows; ++r) {
        // The tile's rows from the top, as rows from the bottom.
        const int top = r * tile_, bottom = std::min(fb_height, top + tile_);
        Block b;
        // Tiles count from the top but layer rows from the bottom. In a window 100 high with tiles
        // of 40, the last row covers 80 to 100 from the top, hence 0 to 20 from the bottom.
        texel_span(fb_height - bottom, fb_height - top, fb_height, layer.height, b.y0, b.y1);
        for (int c = 0; c < columns; ++c) {
            texel_span(c * tile_, std::min(fb_width, (c + 1) * tile_), fb_width, layer.width, b.x0, b.x1);
            // Neighbouring spans overlap, so each block gets its own stretch of shown_, which lets
            // one tile be refreshed without altering what another is compared with.
            b.offset = size;
            size += std::size_t(b.x1 - b.x0) * std::size_t(b.y1 - b.y0) * 4;
            blocks_.push_back(b);
        }
    }
    shown_.resize(size);
    for (const Block& b : blocks_) take(layer, b);
}

void ShownTiles::take(const LayerPixels& layer, const Block& b) {
    const std::size_t row_bytes = std::size_t(b.x1 - b.x0) * 4;
    std::uint8_t* to = shown_.data() + b.offset;
    for (int y = b.y0; y < b.y1; ++y, to += row_bytes)
        std::memcpy(to, layer.rgba + (std::size_t(y) * std::size_t(layer.width) + std::size_t(b.x0)) * 4, row_bytes);
}

bool ShownTiles::within(const LayerPixels& layer, const Block& b, int levels) const {
    const std::size_t row_bytes = std::size_t(b.x1 - b.x0) * 4;
    const std::uint8_t* shown = shown_.data() + b.offset;
    // A negative limit acts as 0, which accepts only identical bytes.
    const auto limit = std::uint8_t(std::clamp(levels, 0, 255));
    for (int y = b.y0; y < b.y1; ++y, shown += row_bytes) {
        const std::uint8_t* now = layer.rgba + (std::size_t(y) * std::size_t(layer.width) + std::size_t(b.x0)) * 4;
        // The largest difference of a row, in bytes and with no early exit,
        // so that the loop runs on vectors of bytes.
        std::uint8_t most = 0;
        for (std::size_t i = 0; i < row_bytes; ++i) {
            const std::uint8_t a = now[i], b = shown[i];
            most = std::max(most, std::uint8_t(std::max(a, b) - std::min(a, b)));
        }
        if (most > limit) return false;
    }
    return true;
}

void ShownTiles::keep_differing(const LayerPixels& layer, int levels, std::vector<std::uint8_t>& flags) {
    // Flags of another grid are left as they are, and no copy is changed.
    if (flags.size() != blocks_.size()) return;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (!flags[i]) continue;
        if (within(layer, blocks_[i], levels)) {
            flags[i] = 0;
        } else {
            // Only a differing tile gets a new copy. With levels = 2 and a drift of 1 per frame,
            // the third frame differs by 3 and is taken.
            take(layer, blocks_[i]);
        }
    }
}

}  // namespace nb::gui
