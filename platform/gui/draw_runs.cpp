/*
 * Sorts triangles by whether all three corners sit on the white texel, lengthening the last run
 * while the kind stays the same: two flat triangles and a textured one give {0, 6, true} and {6,
 * 3, false}.
 */
#include "platform/gui/draw_runs.h"

namespace nb::gui {

void split_flat_runs(const ImDrawVert* vertices, const ImDrawIdx* indices, std::uint32_t count,
                     const ImVec2* white_uv, std::vector<DrawRun>& runs) {
    runs.clear();
    auto white = [&](ImDrawIdx i) {
        const ImVec2 uv = vertices[i].uv;
        return uv.x == white_uv->x && uv.y == white_uv->y;
    };
    for (std::uint32_t t = 0; t + 3 <= count; t += 3) {
        // The null test must come first, as white() dereferences the pointer.
        const bool flat = white_uv && white(indices[t]) && white(indices[t + 1]) && white(indices[t + 2]);
        if (!runs.empty() && runs.back().flat == flat) {
            runs.back().count += 3;
        } else {
            runs.push_back({t, 3, flat});
        }
    }
}

}  // namespace nb::gui
