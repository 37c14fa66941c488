/*
 * Appends caller-built coloured triangles to an ImGui draw list, and builds the index pattern that
 * joins two vertex rings into a band.
 */
#include "app/look/mesh.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace nb {

void add_mesh(ImDrawList* painter, std::span<const MeshVertex> vertices, std::span<const std::uint32_t> indices) {
    if (!painter || vertices.empty() || indices.empty()) return;
    painter->PrimReserve(int(indices.size()), int(vertices.size()));
    // Read after PrimReserve, which may move to a new vertex offset and restart this counter; an
    // earlier value could point the indices at the wrong vertices.
    const ImDrawIdx base = ImDrawIdx(painter->_VtxCurrentIdx);
    const ImVec2 uv = painter->_Data->TexUvWhitePixel;
    for (const MeshVertex& v : vertices) painter->PrimWriteVtx(ImVec2(v.x, v.y), uv, v.color.word());
    for (std::uint32_t i : indices) painter->PrimWriteIdx(ImDrawIdx(base + i));
}

void append_ring_quads(std::uint32_t inner, std::uint32_t outer, std::uint32_t count,
                       std::vector<std::uint32_t>& indices) {
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t k1 = (k + 1) % count;
        indices.insert(indices.end(), {inner + k, outer + k, outer + k1, inner + k, outer + k1, inner + k1});
    }
}

}  // namespace nb
