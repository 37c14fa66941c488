#pragma once
// The toolkit paints flat shapes with the texture's one white texel, so a
// shape's pixels need no texture lookup at all. Software renderers spend a
// large part of each pixel on that lookup; these runs let the renderer draw
// flat triangles with a program that skips it, in the original order.
#include <imgui.h>

#include <cstdint>
#include <vector>

namespace nb::gui {

struct DrawRun {
    std::uint32_t first = 0;  // index of the run's first index, from the command's start
    std::uint32_t count = 0;  // indices in the run, a multiple of three
    bool flat = false;        // every corner samples the white texel
};

// Cuts `count` indices (whole triangles) into runs of flat and textured
// triangles, in drawing order; neighbouring triangles of one kind share a run.
// `white_uv` is the white texel's coordinate; nothing is flat without one.
void split_flat_runs(const ImDrawVert* vertices, const ImDrawIdx* indices, std::uint32_t count,
                     const ImVec2* white_uv, std::vector<DrawRun>& runs);

}  // namespace nb::gui
