/*
 * Collects lines and meshes as ranges into shared flat lists. A caller notes the list size,
 * appends its data, then calls end_line or end_mesh, which records the range or rolls the lists
 * back.
 */
#include "app/paint/scene_shapes.h"

namespace nb {

void SceneShapes::clear() {
    points.clear();
    lines.clear();
    vertices.clear();
    indices.clear();
    meshes.clear();
}

void SceneShapes::end_line(std::uint32_t first, float width, Color32 color) {
    const auto count = static_cast<std::uint32_t>(points.size()) - first;
    // Written as a negation so that a NaN width is dropped too.
    if (count < 2 || !(width > 0.0f) || color.a == 0) {
        points.resize(first);
        return;
    }
    lines.push_back(SceneLine{first, count, width, color});
}

void SceneShapes::add_segment(float x0, float y0, float x1, float y1, float width, Color32 color) {
    const auto first = static_cast<std::uint32_t>(points.size());
    points.push_back({x0, y0});
    points.push_back({x1, y1});
    end_line(first, width, color);
}

void SceneShapes::end_mesh(std::uint32_t first_vertex, std::uint32_t first_index) {
    const auto vertex_count = static_cast<std::uint32_t>(vertices.size()) - first_vertex;
    const auto index_count = static_cast<std::uint32_t>(indices.size()) - first_index;
    if (vertex_count == 0 || index_count == 0) {
        vertices.resize(first_vertex);
        indices.resize(first_index);
        return;
    }
    meshes.push_back(SceneMesh{first_vertex, vertex_count, first_index, index_count});
}

void SceneShapes::add_quad(std::uint32_t a0, std::uint32_t a1, std::uint32_t b0, std::uint32_t b1) {
    // The triangles share the edge a1 to b0: 0, 1, 2, 3 gives (0, 1, 2) and (1, 3, 2).
    indices.insert(indices.end(), {a0, a1, b0, a1, b1, b0});
}

std::size_t SceneShapes::segment_count() const {
    std::size_t n = 0;
    // Lines from end_line hold at least two points, so the subtraction cannot wrap.
    for (const SceneLine& line : lines) n += line.count - 1;
    return n;
}

}  // namespace nb
