/*
 * Keeps byte copies of one frame's vertices, indices and commands and measures a later frame
 * against them in two ways. One walk follows the triangles in drawing order and stops at the first
 * difference; the other insists on an identical structure and boxes the triangles whose corners
 * differ. Both read only what was last remembered, so a new frame has to be compared before it is
 * remembered in its turn. With nothing remembered, a frame that has draw lists repeats nothing and
 * gets no boxes.
 */
#include "platform/gui/draw_history.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace nb::gui {

namespace {

template <typename T>
void copy_into(std::vector<unsigned char>& bytes, const ImVector<T>& from) {
    bytes.resize(std::size_t(from.Size) * sizeof(T));
    // An empty ImVector may hold a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty()) std::memcpy(bytes.data(), from.Data, bytes.size());
}

template <typename T>
std::size_t count_of(const std::vector<unsigned char>& bytes) {
    return bytes.size() / sizeof(T);
}

// Compares values, not bytes: -0.0 equals 0.0 here although memcmp would tell them apart.
bool same_vertex(const ImDrawVert& a, const ImDrawVert& b) {
    return a.pos.x == b.pos.x && a.pos.y == b.pos.y && a.uv.x == b.uv.x && a.uv.y == b.uv.y && a.col == b.col;
}

// A callback on either side counts as a difference, as its effect can't be compared. Offsets and
// element counts are left out: compare() looks through the offsets, and changed_boxes() checks
// them itself.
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
    // Corners (0,0), (10,0), (0,10) have area 50; with a clip from (0,0) to (4,4) the clipped
    // bounds hold 16, so 16 is returned. Bounds wholly outside the clip give 0.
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
            // Rounded down to whole triangles: counts of 12 and 9 compare three triangles, after
            // which the unequal counts end the prefix.
            const std::uint32_t elements = std::min(cmd.ElemCount, old.ElemCount) / 3 * 3;
            for (std::uint32_t e = 0; e < elements; e += 3) {
                const ImDrawVert* corners[3];
                for (std::uint32_t k = 0; k < 3; ++k) {
                    // Each side goes through its own offsets, so a triangle still matches when its
                    // indices or vertices have moved within the buffers but its corners are equal.
                    const std::size_t at_old = std::size_t(old.IdxOffset) + e + k;
                    const std::size_t at_now = std::size_t(cmd.IdxOffset) + e + k;
                    // An index outside either buffer ends the prefix instead of being read.
                    if (at_old >= old_index_count || at_now >= std::size_t(now.IdxBuffer.Size)) return prefix;
                    const std::size_t v_old = std::size_t(old.VtxOffset) + old_indices[at_old];
                    const std::size_t v_now = std::size_t(cmd.VtxOffset) + now.IdxBuffer[int(at_now)];
                    if (v_old >= old_vertex_count || v_now >= std::size_t(now.VtxBuffer.Size)) return prefix;
                    corners[k] = &now.VtxBuffer[int(v_now)];
                    if (!same_vertex(*corners[k], old_vertices[v_old])) return prefix;
                }
                // Reached only once all three corners match, so a triangle that differs in one
                // corner adds nothing.
                prefix.triangles += 1;
                prefix.area += covered_area(*corners[0], *corners[1], *corners[2], cmd.ClipRect);
            }
            // A command that goes on, or stops, where the old one did not.
            if (cmd.ElemCount != old.ElemCount) return prefix;
        }
        // A command added or removed at the end of a list breaks the drawing order, so later lists
        // must not be counted.
        if (now.CmdBuffer.Size != int(count_of<ImDrawCmd>(before.commands))) return prefix;
    }
    // Every shared list matched to its end here; a list more or less still leaves the prefix
    // valid, but not whole.
    prefix.whole = std::size_t(data.CmdListsCount) == lists_.size();
    return prefix;
}

std::optional<std::vector<ChangedBox>> DrawHistory::changed_boxes(const ImDrawData& data) const {
    if (data.CmdListsCount < 0 || std::size_t(data.CmdListsCount) != lists_.size()) return std::nullopt;
    std::vector<ChangedBox> boxes;
    std::vector<std::uint8_t> changed;
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& now = *data.CmdLists[n];
        const List& before = lists_[std::size_t(n)];
        const std::size_t vertex_count = std::size_t(now.VtxBuffer.Size);
        // Equal sizes are what allow the memcmp calls below and the indexing of the old commands
        // and vertices by the new counts.
        if (count_of<ImDrawVert>(before.vertices) != vertex_count ||
            before.indices.size() != std::size_t(now.IdxBuffer.Size) * sizeof(ImDrawIdx) ||
            count_of<ImDrawCmd>(before.commands) != std::size_t(now.CmdBuffer.Size))
            return std::nullopt;
        if (!before.indices.empty() && std::memcmp(before.indices.data(), now.IdxBuffer.Data, before.indices.size()) != 0)
            return std::nullopt;
        const auto* old_commands = reinterpret_cast<const ImDrawCmd*>(before.commands.data());
        for (int c = 0; c < now.CmdBuffer.Size; ++c) {
            const ImDrawCmd& cmd = now.CmdBuffer[c];
            const ImDrawCmd& old = old_commands[c];
            if (!same_state(cmd, old) || cmd.VtxOffset != old.VtxOffset || cmd.IdxOffset != old.IdxOffset ||
                cmd.ElemCount != old.ElemCount)
                return std::nullopt;
        }
        // Identical bytes settle the common case of an unchanged list without looking at its
        // triangles.
        if (vertex_count == 0 || std::memcmp(before.vertices.data(), now.VtxBuffer.Data, before.vertices.size()) == 0)
            continue;
        const auto* old_vertices = reinterpret_cast<const ImDrawVert*>(before.vertices.data());
        // One flag per vertex, reset for each list, so a vertex shared by several triangles is
        // compared once.
        changed.assign(vertex_count, 0);
        for (std::size_t v = 0; v < vertex_count; ++v) changed[v] = !same_vertex(old_vertices[v], now.VtxBuffer.Data[v]);
        for (const ImDrawCmd& cmd : now.CmdBuffer) {
            const ImDrawIdx* indices = now.IdxBuffer.Data + cmd.IdxOffset;
            for (std::uint32_t e = 0; e + 2 < cmd.ElemCount; e += 3) {
                std::size_t corners[3];
                bool any = false;
                for (int k = 0; k < 3; ++k) {
                    corners[k] = std::size_t(cmd.VtxOffset) + indices[e + std::uint32_t(k)];
                    // A bad index drops the boxes found so far too, since a partial answer would
                    // pass other places off as unchanged.
                    if (corners[k] >= vertex_count) return std::nullopt;
                    any = any || changed[corners[k]];
                }
                if (!any) continue;
                constexpr float kFar = std::numeric_limits<float>::max();
                // Starts inside out, so the first point sets all four sides.
                ChangedBox box{kFar, kFar, -kFar, -kFar};
                for (const std::size_t v : corners) {
                    // Old and new positions both count, because the place a triangle left must be
                    // redrawn too: one moving from x 10–20 to x 15–25 gives 10–25.
                    for (const ImVec2& p : {old_vertices[v].pos, now.VtxBuffer.Data[v].pos}) {
                        box.x0 = std::min(box.x0, p.x);
                        box.y0 = std::min(box.y0, p.y);
                        box.x1 = std::max(box.x1, p.x);
                        box.y1 = std::max(box.y1, p.y);
                    }
                }
                // One clip serves both frames, since same_state() has already found them equal.
                box.x0 = std::max(box.x0, cmd.ClipRect.x);
                box.y0 = std::max(box.y0, cmd.ClipRect.y);
                box.x1 = std::min(box.x1, cmd.ClipRect.z);
                box.y1 = std::min(box.y1, cmd.ClipRect.w);
                // Triangles clipped away or without extent leave no box. The others get one each,
                // unmerged, so boxes may overlap.
                if (box.x1 > box.x0 && box.y1 > box.y0) boxes.push_back(box);
            }
        }
    }
    return boxes;
}

void DrawHistory::remember(const ImDrawData& data) {
    // Lists that stay keep their buffers, so copying a frame of similar size seldom allocates.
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
