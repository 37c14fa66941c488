#pragma once
// The grid of sound cards: its measures for a body width, and the visible
// rows of cards (plus one) in the body's scroll area, each card entering in
// its pose when a view opens.
#include <cstddef>

#include "app/kit/ui.h"
#include "app/model/app.h"

namespace nb {

struct GridMetrics {
    float gap = 14.0f;
    float margin = 20.0f;  // left of the first column
    unsigned columns = 1;
    float card_width = 0.0f;
    float card_height = 154.0f;
    std::size_t rows = 0;
    float content_height = 0.0f;
};

// Rows start this far below the top of the scrolled content.
inline constexpr float kGridTop = 6.0f;

// The grid of `count` sounds in a body `body_width` wide.
GridMetrics grid_metrics(const Theme& theme, const AppSettings& settings, float body_width, std::size_t count);

// The top of the selected card's row in the content, for scrolling to it.
float grid_row_top(const GridMetrics& m, std::size_t index);

// Draws the cards of the rows that meet the viewport (content coordinates
// `view_top`..`view_bottom`), the content's top-left corner at (`origin_x`,
// `origin_y`) on screen.
void show_library_grid(App& app, Ui& ui, const GridMetrics& m, float origin_x, float origin_y, float view_top,
                       float view_bottom);

}  // namespace nb
