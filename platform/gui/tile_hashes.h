#pragma once
// What one draw list paints in each tile of the window, as a hash per tile,
// so that two frames of a list can be compared tile by tile and only the
// tiles whose drawing changed painted again.
#include <cstdint>
#include <vector>

struct ImDrawList;
struct ImVec2;

namespace nb::gui {

struct TileHashes {
    int tile = 0;  // pixels on a side
    int columns = 0;
    int rows = 0;
    std::vector<std::uint64_t> hashes;  // row by row, from the top
};

// A rectangle of whole tiles in framebuffer pixels, y from the top.
struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// Hashes the triangles of `list` into the tiles their bounds touch, widened by
// `margin` pixels (for filtering that spreads a change to its neighbours).
// `origin` and `scale` map the list's points to framebuffer pixels.
TileHashes hash_tiles(const ImDrawList& list, const ImVec2& origin, const ImVec2& scale, int fb_width,
                      int fb_height, int tile, float margin);

// A flag per tile of `now`, row by row: whether it differs from `before`
// (every tile when the grids differ).
std::vector<std::uint8_t> differing_tiles(const TileHashes& before, const TileHashes& now);

// The flagged tiles of a grid, merged along rows into rectangles.
std::vector<PixelRect> merge_tiles(const std::vector<std::uint8_t>& flags, int tile, int columns, int rows,
                                   int fb_width, int fb_height);

}  // namespace nb::gui
