/*
 * Reduces a draw list to one hash per window tile, finds the tiles whose hashes changed between
 * two frames, and joins them into rectangles. hash_tiles() folds each triangle into the tiles its
 * widened, clipped bounds touch. differing_tiles() compares two such grids, and merge_tiles()
 * turns flags into pixel areas. Tiles are stored row by row from the top throughout, so an index
 * means the same place in hashes and flags.
 */
#include "platform/gui/tile_hashes.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nb::gui {

namespace {

constexpr std::uint64_t kPrime = 0x100000001b3ull;

// Each call continues from the hash passed in, so both the bytes and their order count.
std::uint64_t mix(std::uint64_t h, const void* bytes, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < size; ++i) h = (h ^ p[i]) * kPrime;
    return h;
}

}  // namespace

TileHashes hash_tiles(const ImDrawList& list, const ImVec2& origin, const ImVec2& scale, int fb_width,
                      int fb_height, int tile, float margin) {
    TileHashes out;
    out.tile = std::max(1, tile);
    // Rounds up so that a partial tile at the edge is counted: 100 pixels in tiles of 32 give 4
    // columns.
    out.columns = (std::max(0, fb_width) + out.tile - 1) / out.tile;
    out.rows = (std::max(0, fb_height) + out.tile - 1) / out.tile;
    out.hashes.assign(std::size_t(out.columns) * std::size_t(out.rows), 0xcbf29ce484222325ull);
    if (out.hashes.empty()) return out;
    const float inv = 1.0f / float(out.tile);
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
        if (cmd.UserCallback || cmd.ElemCount == 0) continue;
        // Where the command may paint: its clip, within the window.
        const float cx0 = std::max(0.0f, (cmd.ClipRect.x - origin.x) * scale.x);
        const float cy0 = std::max(0.0f, (cmd.ClipRect.y - origin.y) * scale.y);
        const float cx1 = std::min(float(fb_width), (cmd.ClipRect.z - origin.x) * scale.x);
        const float cy1 = std::min(float(fb_height), (cmd.ClipRect.w - origin.y) * scale.y);
        if (cx1 <= cx0 || cy1 <= cy0) continue;
        const ImTextureID texture = cmd.GetTexID();
        // What the command's triangles share is hashed once and used as the start for each of
        // them. The texture enters by its id, not its pixels, so new contents under the same id
        // leave the hash unchanged.
        std::uint64_t state = mix(kPrime, &texture, sizeof texture);
        // The clip is included because the same triangle cut differently paints different pixels.
        state = mix(state, &cmd.ClipRect, sizeof cmd.ClipRect);
        const ImDrawIdx* indices = list.IdxBuffer.Data + cmd.IdxOffset;
        const ImDrawVert* vertices = list.VtxBuffer.Data + cmd.VtxOffset;
        for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
            const ImDrawVert* v[3] = {&vertices[indices[i]], &vertices[indices[i + 1]], &vertices[indices[i + 2]]};
            float x0 = v[0]->pos.x, x1 = x0, y0 = v[0]->pos.y, y1 = y0;
            std::uint64_t h = state;
            for (const ImDrawVert* p : v) {
                x0 = std::min(x0, p->pos.x);
                x1 = std::max(x1, p->pos.x);
                y0 = std::min(y0, p->pos.y);
                y1 = std::max(y1, p->pos.y);
                h = mix(h, &p->pos, sizeof p->pos);
                h = mix(h, &p->uv, sizeof p->uv);
                h = mix(h, &p->col, sizeof p->col);
            }
            // The margin widens the triangle's bounds but not the clip, so no tile wholly outside
            // the command's clip is marked.
            const float px0 = std::max(cx0, (x0 - origin.x) * scale.x - margin);
            const float py0 = std::max(cy0, (y0 - origin.y) * scale.y - margin);
            const float px1 = std::min(cx1, (x1 - origin.x) * scale.x + margin);
            const float py1 = std::min(cy1, (y1 - origin.y) * scale.y + margin);
            if (px1 <= px0 || py1 <= py0) continue;
            // The bounds are not negative here, so the conversion to int rounds down. With 4
            // columns of 32 pixels, 30 to 64 touches columns 0 to 2, as a bound exactly on a
            // border counts the next tile too. A right bound of 128 would give column 4, which the
            // minimum brings back to 3.
            const int c0 = int(px0 * inv), c1 = std::min(out.columns - 1, int(px1 * inv));
            const int r0 = int(py0 * inv), r1 = std::min(out.rows - 1, int(py1 * inv));
            for (int r = r0; r <= r1; ++r) {
                std::uint64_t* row = out.hashes.data() + std::size_t(r) * std::size_t(out.columns);
                // In drawing order: the same triangles in another order blend otherwise.
                for (int c = c0; c <= c1; ++c) row[c] = (row[c] ^ h) * kPrime;
            }
        }
    }
    return out;
}

std::vector<std::uint8_t> differing_tiles(const TileHashes& before, const TileHashes& now) {
    // Flags start at 1, so grids of different shape repaint everything without comparing hashes
    // that belong to other places.
    std::vector<std::uint8_t> out(now.hashes.size(), 1);
    if (before.tile != now.tile || before.columns != now.columns || before.rows != now.rows) return out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = now.hashes[i] != before.hashes[i];
    return out;
}

std::vector<PixelRect> merge_tiles(const std::vector<std::uint8_t>& flags, int tile, int columns, int rows,
                                   int fb_width, int fb_height) {
    std::vector<PixelRect> out;
    // Flags that don't fit the grid give no rectangles at all, rather than being read out of step.
    if (flags.size() != std::size_t(columns) * std::size_t(rows)) return out;
    // Each flagged tile ends up in exactly one rectangle. Only the latest rectangle can grow
    // downwards, so a row with two separate runs starts new rectangles even when the row above has
    // the same runs.
    for (int r = 0; r < rows; ++r) {
        const std::uint8_t* row = flags.data() + std::size_t(r) * std::size_t(columns);
        for (int c = 0; c < columns;) {
            if (!row[c]) {
                ++c;
                continue;
            }
            const int first = c;
            while (c < columns && row[c]) ++c;
            const int x = first * tile, y = r * tile;
            // The last column and row are cut at the framebuffer's edge. With tiles of 32 and a
            // width of 100, a run over columns 2 and 3 starts at 64 and is 36 wide, not 64.
            PixelRect rect{x, y, std::min(fb_width, c * tile) - x, std::min(fb_height, y + tile) - y};
            // A run over the same columns as the one above joins it.
            if (!out.empty() && out.back().x == rect.x && out.back().width == rect.width &&
                out.back().y + out.back().height == rect.y)
                out.back().height += rect.height;
            else
                out.push_back(rect);
        }
    }
    return out;
}

}  // namespace nb::gui
