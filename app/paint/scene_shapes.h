#pragma once
// What an ambient scene draws, as plain data: stroked polylines and triangle
// meshes with vertex colours. Scenes fill it as pure functions of the
// rectangle, the time and the parameters; the backdrop hands it to the
// painter. The lists keep their capacity from frame to frame.
#include <cstdint>
#include <vector>

#include "app/model/app_parts.h"
#include "app/look/mesh.h"
#include "app/model/look.h"
#include "app/paint/shapes.h"

namespace nb {

// Points [first, first + count) of `points`, stroked open.
struct SceneLine {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    float width = 1.0f;
    Color32 color;
};

// Vertices [first_vertex, ...) and triangle indices [first_index, first_index
// + index_count) of their lists; indices count from first_vertex.
struct SceneMesh {
    std::uint32_t first_vertex = 0;
    std::uint32_t vertex_count = 0;
    std::uint32_t first_index = 0;
    std::uint32_t index_count = 0;
};

struct SceneShapes {
    std::vector<Point> points;
    std::vector<SceneLine> lines;
    std::vector<MeshVertex> vertices;
    std::vector<std::uint32_t> indices;
    std::vector<SceneMesh> meshes;

    void clear();
    // A line from the points added since `first`; nothing for fewer than two
    // points, a width that is not positive or a transparent colour.
    void end_line(std::uint32_t first, float width, Color32 color);
    void add_segment(float x0, float y0, float x1, float y1, float width, Color32 color);
    // Starts a mesh: vertices added until end_mesh belong to it; indices are
    // relative to its first vertex.
    std::uint32_t begin_mesh() const { return static_cast<std::uint32_t>(vertices.size()); }
    void end_mesh(std::uint32_t first_vertex, std::uint32_t first_index);
    // Two triangles joining a strip's pairs (a, a + 1) and (b, b + 1), relative to the mesh.
    void add_quad(std::uint32_t a0, std::uint32_t a1, std::uint32_t b0, std::uint32_t b1);

    // Segments in all lines, for the per-frame limits.
    std::size_t segment_count() const;
};

}  // namespace nb
