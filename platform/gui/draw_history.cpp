#include "platform/gui/draw_history.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nb::gui {

namespace {

template <typename T>
void copy_into(std::vector<unsigned char>& bytes, const ImVector<T>& from) {
    bytes.resize(std::size_t(from.Size) * sizeof(T));
    if (!bytes.empty()) std::memcpy(bytes.data(), from.Data, bytes.size());
}

template <typename T>
std::size_t count_of(const std::vector<unsigned char>& bytes) {
    return bytes.size() / sizeof(T);
}

bool same_vertex(const ImDrawVert& a, const ImDrawVert& b) {
    return a.pos.x == b.pos.x && a.pos.y == b.pos.y && a.uv.x == b.uv.x && a.uv.y == b.uv.y && a.col == b.col;
}

bool same_state(const ImDrawCmd& a, const ImDrawCmd& b) {
    return !a.UserCallback && !b.UserCallback && a.ClipRect.x == b.ClipRect.x && a.ClipRect.y == b.ClipRect.y &&
           a.ClipRect.z == b.ClipRect.z && a.ClipRect.w == b.ClipRect.w && a.GetTexID() == b.GetTexID();
}

// A triangle's area, but no more than the part of its bounds inside the clip.
double covered_area(const ImDrawVert& a, const ImDrawVert& b, const ImDrawVert& c, const ImVec4& clip) {
    const double area =
        0.5 * std::abs(double(b.pos.x - a.pos.x) * (c.pos.y - a.pos.y) - double(c.pos.x - a.pos.x) * (b.pos.y - a.pos.y));
    const double x0 = std::max<double>(std::min({a.pos.x, b.pos.x, c.pos.x}), clip.x);
    const double x1 = std::min<double>(std::max({a.pos.x, b.pos.x, c.pos.x}), clip.z);
    const double y0 = std::max<double>(std::min({a.pos.y, b.pos.y, c.pos.y}), clip.y);
    const double y1 = std::min<double>(std::max({a.pos.y, b.pos.y, c.pos.y}), clip.w);
    return x1 <= x0 || y1 <= y0 ? 0.0 : std::min(area, (x1 - x0) * (y1 - y0));
}

}  // namespace

RepeatedPrefix DrawHistory::compare(const ImDrawData& data) const {
    RepeatedPrefix prefix;
    const int lists = std::min<int>(data.CmdListsCount, int(lists_.size()));
    for (int n = 0; n < lists; ++n) {
        const ImDrawList& now = *data.CmdLists[n];
        const List& before = lists_[std::size_t(n)];
        const auto* old_vertices = reinterpret_cast<const ImDrawVert*>(before.vertices.data());
        const auto* old_indices = reinterpret_cast<const ImDrawIdx*>(before.indices.data());
        const auto* old_commands = reinterpret_cast<const ImDrawCmd*>(before.commands.data());
        const std::size_t old_vertex_count = count_of<ImDrawVert>(before.vertices);
        const std::size_t old_index_count = count_of<ImDrawIdx>(before.indices);
        const int commands = std::min<int>(now.CmdBuffer.Size, int(count_of<ImDrawCmd>(before.commands)));
        for (int c = 0; c < commands; ++c) {
            const ImDrawCmd& cmd = now.CmdBuffer[c];
            const ImDrawCmd& old = old_commands[c];
            if (!same_state(cmd, old)) return prefix;
            const std::uint32_t elements = std::min(cmd.ElemCount, old.ElemCount) / 3 * 3;
            for (std::uint32_t e = 0; e < elements; e += 3) {
                const ImDrawVert* corners[3];
                for (std::uint32_t k = 0; k < 3; ++k) {
                    const std::size_t at_old = std::size_t(old.IdxOffset) + e + k;
                    const std::size_t at_now = std::size_t(cmd.IdxOffset) + e + k;
                    if (at_old >= old_index_count || at_now >= std::size_t(now.IdxBuffer.Size)) return prefix;
                    const std::size_t v_old = std::size_t(old.VtxOffset) + old_indices[at_old];
                    const std::size_t v_now = std::size_t(cmd.VtxOffset) + now.IdxBuffer[int(at_now)];
                    if (v_old >= old_vertex_count || v_now >= std::size_t(now.VtxBuffer.Size)) return prefix;
                    corners[k] = &now.VtxBuffer[int(v_now)];
                    if (!same_vertex(*corners[k], old_vertices[v_old])) return prefix;
                }
                prefix.triangles += 1;
                prefix.area += covered_area(*corners[0], *corners[1], *corners[2], cmd.ClipRect);
            }
            // A command that goes on, or stops, where the old one did not.
            if (cmd.ElemCount != old.ElemCount) return prefix;
        }
        if (now.CmdBuffer.Size != int(count_of<ImDrawCmd>(before.commands))) return prefix;
    }
    prefix.whole = std::size_t(data.CmdListsCount) == lists_.size();
    return prefix;
}

void DrawHistory::remember(const ImDrawData& data) {
    lists_.resize(std::size_t(std::max(0, data.CmdListsCount)));
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        List& kept = lists_[std::size_t(n)];
        copy_into(kept.vertices, list.VtxBuffer);
        copy_into(kept.indices, list.IdxBuffer);
        copy_into(kept.commands, list.CmdBuffer);
    }
}

}  // namespace nb::gui
