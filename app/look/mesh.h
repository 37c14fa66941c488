#pragma once
// Triangle meshes with vertex colours on the toolkit's painter, and changes
// to vertices painted already: the gradients recolour what the toolkit's
// tessellator made, the entrance animations move it.
#include <cstdint>
#include <span>
#include <vector>

#include "app/model/look.h"

struct ImDrawList;

namespace nb {

struct MeshVertex {
    float x = 0.0f;
    float y = 0.0f;
    Color32 color;
};

// Adds the triangles (three indices into `vertices` each) untextured.
void add_mesh(ImDrawList* painter, std::span<const MeshVertex> vertices, std::span<const std::uint32_t> indices);

// Triangle indices of a strip of quads between two rings of `count` vertices
// starting at `inner` and `outer`, closed round (the last joins the first).
void append_ring_quads(std::uint32_t inner, std::uint32_t outer, std::uint32_t count,
                       std::vector<std::uint32_t>& indices);

}  // namespace nb
