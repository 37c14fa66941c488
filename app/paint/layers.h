#pragma once
// Marks in a painter and moves of what was painted since a mark: an entrance
// animation paints its item as usual and then moves and scales it into its
// pose. A mark counts the painter's vertices so far.
#include <cstddef>

struct ImDrawList;

namespace nb {

struct ShapeTransform {
    float scale = 1.0f;
    float dx = 0.0f;
    float dy = 0.0f;
};

// The mark of everything painted so far (0 for an empty painter).
std::size_t layer_shape_count(const ImDrawList* painter);

// Every point p painted since `mark` is drawn at scale × p + (dx, dy) from
// now on; a later transform composes after this one. The identity changes
// nothing. Clip rectangles stay where they are.
void transform_shapes_since(ImDrawList* painter, std::size_t mark, const ShapeTransform& transform);

}  // namespace nb
