/*
 * Fills flat triangles on the processor with integer edge tests and blends them into an RGBA
 * image. Corners are first moved into the image's space and snapped, then each pixel centre in a
 * triangle's bounds is tested against its three edges. The draw list entry point checks every
 * command before it draws the first one, so a refusal leaves the target untouched. Triangles are
 * blended in index order, which matters wherever they overlap.
 */
#include "platform/gui/soft_raster.h"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

namespace nb::gui {

namespace {

// Positions are snapped to 1/256 of a pixel, as hardware rasterisers do, so
// that edges shared by two triangles divide pixels between them exactly.
constexpr float kSubpixels = 256.0f;

struct Corner {
    std::int64_t x, y;  // snapped, in 1/256 px
    float c[4];         // premultiplied, 0..1
};

Corner corner_of(const ImDrawVert& v, int origin_x, int origin_y) {
    // A vertex at x = 10.5 with the origin at 10 becomes 128, exactly the centre of the first
    // pixel.
    Corner k{std::llround((v.pos.x - float(origin_x)) * kSubpixels), std::llround((v.pos.y - float(origin_y)) * kSubpixels),
             {0, 0, 0, 0}};
    const ImU32 col = v.col;
    // With alpha 0 all four channels stay zero. Colours are taken as premultiplied, so leftover
    // colour in such a vertex would otherwise add light.
    if ((col >> IM_COL32_A_SHIFT) & 0xFF) {
        for (int i = 0; i < 4; ++i) k.c[i] = float((col >> (8 * i)) & 0xFF) / 255.0f;
    }
    return k;
}

// Which side of edge a→b the point lies on, ×2 the area it spans.
std::int64_t edge(const Corner& a, const Corner& b, std::int64_t px, std::int64_t py) {
    // Integer arithmetic makes the result exact, so zero means precisely on the edge. It is
    // positive when a, b and the point turn clockwise on the screen, with y pointing down.
    return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
}

// A pixel centre on an edge belongs to one of the two triangles sharing it.
// With the corners turning clockwise on the screen, these are the left and
// the bottom edges, as OpenGL's lower-left origin has it.
bool owns_ties(const Corner& a, const Corner& b) { return b.y < a.y || (b.y == a.y && b.x < a.x); }

std::uint8_t unorm(float v) { return std::uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

void draw_triangle(Corner a, Corner b, Corner c, RgbaImage& target) {
    std::int64_t area = edge(a, b, c.x, c.y);
    // A triangle without area covers no pixel, and the division by area below needs a nonzero
    // value.
    if (area == 0) return;
    if (area < 0) {
        // Swapping two corners reverses the turn, so the inside has nonnegative weights and the
        // tie rule sees clockwise corners.
        std::swap(b, c);
        area = -area;
    }
    const auto w = std::int64_t(target.width), h = std::int64_t(target.height);
    // Plain division rounds towards zero and would put -1 in pixel 0. This gives -1, so a triangle
    // wholly left of or above the image ends up with an empty loop range.
    const auto floor_px = [](std::int64_t v) { return v >= 0 ? v / 256 : -((-v + 255) / 256); };
    const std::int64_t x0 = std::max<std::int64_t>(0, floor_px(std::min({a.x, b.x, c.x})));
    const std::int64_t x1 = std::min<std::int64_t>(w - 1, floor_px(std::max({a.x, b.x, c.x})));
    const std::int64_t y0 = std::max<std::int64_t>(0, floor_px(std::min({a.y, b.y, c.y})));
    const std::int64_t y1 = std::min<std::int64_t>(h - 1, floor_px(std::max({a.y, b.y, c.y})));
    // Each tie flag belongs to the edge opposite its corner, matching wa, wb and wc below. Two
    // triangles on either side of an edge run along it in opposite directions, so just one of them
    // owns it.
    const bool tie_a = owns_ties(b, c), tie_b = owns_ties(c, a), tie_c = owns_ties(a, b);
    const float inv = 1.0f / float(area);
    for (std::int64_t y = y0; y <= y1; ++y) {
        const std::int64_t py = y * 256 + 128;
        for (std::int64_t x = x0; x <= x1; ++x) {
            const std::int64_t px = x * 256 + 128;
            const std::int64_t wa = edge(b, c, px, py), wb = edge(c, a, px, py), wc = edge(a, b, px, py);
            if (wa < 0 || wb < 0 || wc < 0) continue;
            if ((wa == 0 && !tie_a) || (wb == 0 && !tie_b) || (wc == 0 && !tie_c)) continue;
            // The three edge values add up to the area, so these weights add up to 1 apart from
            // float rounding.
            const float la = float(wa) * inv, lb = float(wb) * inv, lc = float(wc) * inv;
            std::uint8_t src[4];
            for (int i = 0; i < 4; ++i) src[i] = unorm(la * a.c[i] + lb * b.c[i] + lc * c.c[i]);
            std::uint8_t* d = &target.pixels[(std::size_t(y) * target.width + std::size_t(x)) * 4];
            // Source over destination for premultiplied colour: with source alpha 128, source
            // colour 64 and destination 200, keep is 127 and the result is 64 + 100 = 164. Adding
            // 127 rounds the division to nearest, and the cap stops the sum from wrapping.
            const unsigned keep = 255u - src[3];
            for (int i = 0; i < 4; ++i) d[i] = std::uint8_t(std::min(255u, src[i] + (d[i] * keep + 127u) / 255u));
        }
    }
}

}  // namespace

void rasterize_flat_triangles(const ImDrawVert* vertices, const ImDrawIdx* indices, std::uint32_t count, int origin_x,
                              int origin_y, RgbaImage& target) {
    if (target.pixels.size() < std::size_t(target.width) * target.height * 4) return;
    // One or two indices left over after the last full triangle are ignored.
    for (std::uint32_t i = 0; i + 2 < count; i += 3) {
        draw_triangle(corner_of(vertices[indices[i]], origin_x, origin_y),
                      corner_of(vertices[indices[i + 1]], origin_x, origin_y),
                      corner_of(vertices[indices[i + 2]], origin_x, origin_y), target);
    }
}

bool rasterize_flat_draw_list(const ImDrawList& list, ImVec2 white_uv, int origin_x, int origin_y, RgbaImage& target) {
    if (!list._Data) return false;
    const ImVec4 clip = list._Data->ClipRectFullscreen;
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
        if (cmd.ElemCount == 0) continue;
        if (cmd.UserCallback) return false;
        if (cmd.ClipRect.x != clip.x || cmd.ClipRect.y != clip.y || cmd.ClipRect.z != clip.z || cmd.ClipRect.w != clip.w)
            return false;
        for (unsigned i = 0; i < cmd.ElemCount; ++i) {
            // Indices are relative to the command's VtxOffset. The coordinates must equal white_uv
            // exactly, since the drawing pass never reads a texture.
            const ImVec2 uv = list.VtxBuffer[int(cmd.VtxOffset + list.IdxBuffer[int(cmd.IdxOffset + i)])].uv;
            if (uv.x != white_uv.x || uv.y != white_uv.y) return false;
        }
    }
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
        rasterize_flat_triangles(list.VtxBuffer.Data + cmd.VtxOffset, list.IdxBuffer.Data + cmd.IdxOffset, cmd.ElemCount,
                                 origin_x, origin_y, target);
    }
    return true;
}

}  // namespace nb::gui
