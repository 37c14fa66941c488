// The frames a GlRenderer draws over the frame before where only a few
// corners moved: which parts of the window they draw, and that drawing.
#include "platform/gui/gl_renderer.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/gui/draw_runs.h"

namespace nb::gui {

std::optional<std::vector<PixelRect>> GlRenderer::parts_to_draw(const ImDrawData& data, int fb_width, int fb_height,
                                                               const Setup& setup,
                                                               const FrameOptions& options) const {
    if (!options.back_shows_last || options.must_draw || !shown_ || shown_layered_ || !(shown_setup_ == setup))
        return std::nullopt;
    const auto boxes = history_.changed_boxes(data);
    // Nothing changed: the whole-frame path finds that and draws nothing.
    if (!boxes || boxes->empty()) return std::nullopt;
    const int tile = kPartTile;
    const int columns = (fb_width + tile - 1) / tile, rows = (fb_height + tile - 1) / tile;
    std::vector<std::uint8_t> flags(std::size_t(columns) * std::size_t(rows), 0);
    const ImVec2 origin = data.DisplayPos, scale = data.FramebufferScale;
    for (const ChangedBox& b : *boxes) {
        // A pixel is drawn by a triangle only when its centre lies inside;
        // one pixel more on each side covers any rounding.
        const float x0 = (b.x0 - origin.x) * scale.x - 1.0f, y0 = (b.y0 - origin.y) * scale.y - 1.0f;
        const float x1 = (b.x1 - origin.x) * scale.x + 1.0f, y1 = (b.y1 - origin.y) * scale.y + 1.0f;
        if (x1 <= 0.0f || y1 <= 0.0f || x0 >= float(fb_width) || y0 >= float(fb_height)) continue;
        const int c0 = std::max(0, int(x0) / tile), c1 = std::min(columns - 1, int(x1) / tile);
        const int r0 = std::max(0, int(y0) / tile), r1 = std::min(rows - 1, int(y1) / tile);
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c) flags[std::size_t(r) * std::size_t(columns) + std::size_t(c)] = 1;
    }
    std::vector<PixelRect> parts = merge_tiles(flags, tile, columns, rows, fb_width, fb_height);
    double area = 0.0;
    for (const PixelRect& r : parts) area += double(r.width) * double(r.height);
    // Changes off the window, or so many that drawing it whole costs as much.
    if (parts.empty() || area > kMostPartShare * double(fb_width) * double(fb_height)) return std::nullopt;
    return parts;
}

void GlRenderer::draw_parts(const ImDrawData& data, const std::vector<PixelRect>& parts, const float clear[4],
                            int fb_width, int fb_height) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, fb_width, fb_height);
    glEnable(GL_SCISSOR_TEST);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    for (const PixelRect& r : parts) {
        glScissor(r.x, fb_height - r.y - r.height, r.width, r.height);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    GLuint in_use = program_;
    glUseProgram(program_);
    const GLenum index_type = sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
    const ImVec2 clip_off = data.DisplayPos, clip_scale = data.FramebufferScale;
    const ImVec2 white_uv(white_uv_[0], white_uv_[1]);
    std::vector<DrawRun> runs;
    std::vector<ImDrawIdx>& picked = picked_indices_;
    struct Span {
        std::size_t first = 0, count = 0;  // in `picked`
    };
    std::vector<Span> spans;
    // Whether a triangle's bounds, in pixels, come within a pixel of a part:
    // no other triangle can leave a pixel in one.
    auto touches_part = [&](const ImDrawVert* v, const ImDrawIdx* i) {
        float x0 = v[i[0]].pos.x, x1 = x0, y0 = v[i[0]].pos.y, y1 = y0;
        for (int k = 1; k < 3; ++k) {
            x0 = std::min(x0, v[i[k]].pos.x);
            x1 = std::max(x1, v[i[k]].pos.x);
            y0 = std::min(y0, v[i[k]].pos.y);
            y1 = std::max(y1, v[i[k]].pos.y);
        }
        x0 = (x0 - clip_off.x) * clip_scale.x - 1.0f;
        x1 = (x1 - clip_off.x) * clip_scale.x + 1.0f;
        y0 = (y0 - clip_off.y) * clip_scale.y - 1.0f;
        y1 = (y1 - clip_off.y) * clip_scale.y + 1.0f;
        return std::any_of(parts.begin(), parts.end(), [&](const PixelRect& r) {
            return x1 >= float(r.x) && x0 <= float(r.x + r.width) && y1 >= float(r.y) && y0 <= float(r.y + r.height);
        });
    };
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList* list = data.CmdLists[n];
        // The triangles of each command that may draw in a part, in their order.
        picked.clear();
        spans.assign(std::size_t(list->CmdBuffer.Size), Span{});
        for (int c = 0; c < list->CmdBuffer.Size; ++c) {
            const ImDrawCmd& cmd = list->CmdBuffer[c];
            // A frame with a draw callback is never drawn in parts.
            if (cmd.UserCallback || cmd.ElemCount == 0) continue;
            spans[std::size_t(c)].first = picked.size();
            const ImDrawVert* vertices = list->VtxBuffer.Data + cmd.VtxOffset;
            const ImDrawIdx* indices = list->IdxBuffer.Data + cmd.IdxOffset;
            for (std::uint32_t e = 0; e + 2 < cmd.ElemCount; e += 3)
                if (touches_part(vertices, indices + e)) picked.insert(picked.end(), indices + e, indices + e + 3);
            spans[std::size_t(c)].count = picked.size() - spans[std::size_t(c)].first;
        }
        if (picked.empty()) continue;
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(list->VtxBuffer.Size) * GLsizeiptr(sizeof(ImDrawVert)),
                     list->VtxBuffer.Data, GL_STREAM_DRAW);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(picked.size() * sizeof(ImDrawIdx)), picked.data(),
                     GL_STREAM_DRAW);
        for (int c = 0; c < list->CmdBuffer.Size; ++c) {
            const ImDrawCmd& cmd = list->CmdBuffer[c];
            const Span span = spans[std::size_t(c)];
            if (span.count == 0) continue;
            // The scissor the whole frame's drawing gives the command, in
            // the back buffer's rows from the bottom, to the same pixel.
            const float x0 = (cmd.ClipRect.x - clip_off.x) * clip_scale.x;
            const float y0 = (cmd.ClipRect.y - clip_off.y) * clip_scale.y;
            const float x1 = (cmd.ClipRect.z - clip_off.x) * clip_scale.x;
            const float y1 = (cmd.ClipRect.w - clip_off.y) * clip_scale.y;
            if (x1 <= x0 || y1 <= y0) continue;
            const GLint cx = GLint(x0), cy = GLint(float(fb_height) - y1);
            const GLint cx1 = cx + GLsizei(x1 - x0), cy1 = cy + GLsizei(y1 - y0);
            const GLuint texture = GLuint(reinterpret_cast<std::intptr_t>(cmd.GetTexID()));
            const bool atlas = texture != 0 && texture == font_texture_;
            split_flat_runs(list->VtxBuffer.Data + cmd.VtxOffset, picked.data() + span.first,
                            std::uint32_t(span.count), atlas ? &white_uv : nullptr, runs);
            glBindTexture(GL_TEXTURE_2D, texture);
            for (const PixelRect& r : parts) {
                // Within the part, the pixels the whole frame leaves there.
                const GLint py = fb_height - r.y - r.height;
                const GLint sx0 = std::max(cx, r.x), sy0 = std::max(cy, py);
                const GLint sx1 = std::min(cx1, r.x + r.width), sy1 = std::min(cy1, py + r.height);
                if (sx1 <= sx0 || sy1 <= sy0) continue;
                glScissor(sx0, sy0, sx1 - sx0, sy1 - sy0);
                for (const DrawRun& run : runs) {
                    const GLuint program = run.flat ? flat_program_ : program_;
                    if (program != in_use) glUseProgram(in_use = program);
                    glDrawElementsBaseVertex(
                        GL_TRIANGLES, GLsizei(run.count), index_type,
                        reinterpret_cast<void*>(std::intptr_t((span.first + run.first) * sizeof(ImDrawIdx))),
                        GLint(cmd.VtxOffset));
                }
            }
        }
    }
}

}  // namespace nb::gui
